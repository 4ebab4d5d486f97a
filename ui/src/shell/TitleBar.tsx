import { showBubbleWindow } from '../bridge/commands';
import { closeWindow, minimizeWindow } from '../bridge/native';
import { useT } from '../i18n';
import { pageStore } from '../stores/page';
import appIcon from '../images/app-icon.svg';
import wordmarkDark from '../images/wordmark-dark.svg';
import wordmarkLight from '../images/wordmark-light.svg';
import { dragRegion } from './drag';
import { Icon } from './Icon';

const ignore = () => {};

export function WindowButtons() {
  const t = useT();
  return (
    <>
      <button type="button" class="min" aria-label={t('titleBar.minimize')} title={t('titleBar.minimize')} onClick={() => void minimizeWindow().catch(ignore)}>
        <Icon name="min" />
      </button>
      <button type="button" class="fermer" aria-label={t('titleBar.close')} title={t('titleBar.close')} onClick={() => void closeWindow().catch(ignore)}>
        <Icon name="x" />
      </button>
    </>
  );
}

export function TitleBar({ variant, brand = true, onBack }: { variant: 'main' | 'settings' | 'simple'; brand?: boolean; onBack?: () => void }) {
  const t = useT();
  if (variant === 'settings') {
    return (
      <header class="tb tb-reg" {...dragRegion}>
        <button type="button" class="retour" aria-label={t('titleBar.back')} title={t('titleBar.back')} onClick={onBack}>
          <Icon name="back" />
        </button>
        <span class="tb-sp" {...dragRegion} />
        <span class="tb-titre" {...dragRegion}>
          {t('settings.title')}
        </span>
        <WindowButtons />
      </header>
    );
  }
  return (
    <header class="tb" {...dragRegion}>
      {brand && (
        <>
          <img class="tb-ic" src={appIcon} alt="" {...dragRegion} />
          <img class="tb-nom only-dark" src={wordmarkDark} alt="Quorel" {...dragRegion} />
          <img class="tb-nom only-light" src={wordmarkLight} alt="Quorel" {...dragRegion} />
        </>
      )}
      <span class="tb-sp" {...dragRegion} />
      {variant === 'main' && (
        <>
          <button type="button" class="gear" aria-label={t('titleBar.settings')} title={t('titleBar.settings')} onClick={() => pageStore.getState().open('menu')}>
            <Icon name="gear" />
          </button>
          <button type="button" class="flottant" aria-label={t('titleBar.floating')} title={t('titleBar.floating')} onClick={() => void showBubbleWindow().catch(ignore)}>
            <Icon name="float" />
          </button>
        </>
      )}
      <WindowButtons />
    </header>
  );
}
