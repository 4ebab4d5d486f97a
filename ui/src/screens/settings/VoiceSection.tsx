import { useT } from '../../i18n';
import type { Snapshot } from '../../stores/types';

export function VoiceSection(_: { snapshot: Snapshot; onKey: () => void; onTryVoice: () => void }) {
  const t = useT();
  return (
    <section class="reg-section">
      <h1>{t('settings.nav.voice')}</h1>
      <p class="intro">{t('voices.intro')}</p>
    </section>
  );
}
