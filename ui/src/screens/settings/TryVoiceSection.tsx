import { ErrorNote } from '../../controls/ErrorNote';
import { useT } from '../../i18n';
import { LanguagePairChooser } from '../../languages/LanguagePairChooser';
import { VoiceTrialPanel } from '../../panels/VoiceTrialPanel';
import type { Snapshot } from '../../stores/types';
import { useSectionErrors } from './sectionErrors';

export function TryVoiceSection({ snapshot }: { snapshot: Snapshot }) {
  const t = useT();
  const errors = useSectionErrors();
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((c): c is string => typeof c === 'string') : null);
  const pair = snapshot.settings.languages as { mine: string | null; theirs: string | null } | null | undefined;
  const picker = <LanguagePairChooser pair={pair ?? null} recent={list(snapshot.settings.recentLanguages) ?? []} favorites={list(snapshot.settings.favoriteLanguages)} />;
  return (
    <section class="reg-section">
      <h1>{t('settings.nav.tryVoice')}</h1>
      <p class="intro">{t('tryVoice.intro')}</p>
      <VoiceTrialPanel snapshot={snapshot} run={(command) => void errors.run(command)} picker={picker} />
      <ErrorNote code={errors.error} onDismiss={errors.clear} />
    </section>
  );
}
