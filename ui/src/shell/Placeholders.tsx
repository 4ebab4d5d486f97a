// Stand-ins for the screens that come later; each shows its frame and nothing that looks broken.
import { useT } from '../i18n';
import { pageStore, sectionIds, type SettingsPage } from '../stores/page';
import { usePageEscape } from './settle';
import { TitleBar } from './TitleBar';
import { Icon } from './Icon';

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

const wideQuery = '(min-width: 680px)';

export function SettingsOverlay({ page }: { page: Exclude<SettingsPage, null> }) {
  const t = useT();
  const { open, close } = pageStore.getState();
  // On a narrow window a section goes back to the list; the list, or a wide window, closes.
  const back = () => (page !== 'menu' && !window.matchMedia(wideQuery).matches ? open('menu') : close());
  usePageEscape(true, back);
  return (
    <div class="win settings">
      <TitleBar variant="settings" onBack={back} />
      <main class="body">
        {page === 'menu' ? (
          <nav aria-label={t('settings.sections')}>
            <ul class="reg-menu">
              {sectionIds.map((id) => (
                <li key={id}>
                  <button type="button" onClick={() => open(id)}>
                    <strong>{t(`settings.nav.${id}`)}</strong>
                    <small>{t(`settings.about.${id}`)}</small>
                    <Icon name="chev" />
                  </button>
                </li>
              ))}
            </ul>
          </nav>
        ) : (
          <section class="section" aria-label={t(`settings.nav.${page}`)}>
            <h2>{t(`settings.nav.${page}`)}</h2>
            <p class="placeholder-text">{t(`settings.about.${page}`)}</p>
          </section>
        )}
      </main>
    </div>
  );
}

export function OnboardingFlow() {
  const t = useT();
  return (
    <div class="win">
      <TitleBar variant="simple" />
      <main class="body welcome">
        <h1>{t('onboarding.welcome.title')}</h1>
        <p>{t('onboarding.welcome.text')}</p>
      </main>
    </div>
  );
}
