import { knownErrorCode } from '../../bridge/errors';
import { setTranslationEnabled } from '../../bridge/commands';
import { useT } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { engineStore } from '../../stores/engine';
import { useStore } from '../../stores/store';

const showError = (failure: unknown) => engineStore.getState().setError(knownErrorCode(failure));

/** The start and stop button of the main window. */
export function StartButton({ on, disabled, onPress }: { on: boolean; disabled?: boolean; onPress: () => void }) {
  const t = useT();
  return (
    <button
      type="button"
      class={['go', 'go-compact', 'start-button', on ? 'stop' : ''].filter(Boolean).join(' ')}
      aria-label={t(on ? 'call.stopLabel' : 'call.startLabel')}
      disabled={disabled}
      onClick={onPress}
    >
      <Icon name={on ? 'stop' : 'power'} />
    </button>
  );
}

/** The main window's status line: one button that starts and stops translation. */
export function StartBlock() {
  const t = useT();
  const on = useStore(engineStore, (s) => s.snapshot?.translationEnabled === true);
  const toggle = () => void setTranslationEnabled(!on).catch(showError);
  return (
    <div class="start-block off">
      <div class="start-main">
        <StartButton on={on} onPress={toggle} />
        <div class="start-tx">
          <div class="start-l">{t(on ? 'start.stop' : 'start.start')}</div>
        </div>
      </div>
    </div>
  );
}
