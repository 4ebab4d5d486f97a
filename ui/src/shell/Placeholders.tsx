// Stand-ins for the screens that come later; each shows its frame and nothing that looks broken.
import { useT } from '../i18n';
import { TitleBar } from './TitleBar';

export function ModeScreen() {
  const t = useT();
  return (
    <div class="win">
      <TitleBar variant="main" />
      <main class="body">
        <div class="seg modes" role="group" aria-label={t('modes.label')}>
          {(['call', 'listen', 'speak'] as const).map((m, i) => (
            <span key={m} class={i === 0 ? 'mode-tab on' : 'mode-tab'}>
              {t(`modes.${m}`)}
            </span>
          ))}
        </div>
        <p class="placeholder-text">{t('call.ready')}</p>
      </main>
    </div>
  );
}
