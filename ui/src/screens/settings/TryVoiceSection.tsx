import type { ComponentChildren } from 'preact';
import { ErrorNote } from '../../controls/ErrorNote';
import { useT } from '../../i18n';
import { VoiceTrialPanel } from '../../panels/VoiceTrialPanel';
import type { Snapshot } from '../../stores/types';
import { useSectionErrors } from './sectionErrors';

export function TryVoiceSection({ snapshot, picker }: { snapshot: Snapshot; picker?: ComponentChildren }) {
  const t = useT();
  const errors = useSectionErrors();
  return (
    <section class="reg-section">
      <h1>{t('settings.nav.tryVoice')}</h1>
      <p class="intro">{t('tryVoice.intro')}</p>
      <VoiceTrialPanel snapshot={snapshot} run={(command) => void errors.run(command)} picker={picker} />
      <ErrorNote code={errors.error} onDismiss={errors.clear} />
    </section>
  );
}
