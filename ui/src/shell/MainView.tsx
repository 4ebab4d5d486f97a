import { useEffect, useRef } from 'preact/hooks';
import { suspendToggleShortcut, takeSettingsSection, takeStartRefusal } from '../bridge/commands';
import { knownErrorCode } from '../bridge/errors';
import { listenEvent } from '../bridge/subscriptions';
import { engineStore } from '../stores/engine';
import { pageStore, sectionIds, type SettingsPage } from '../stores/page';
import { useStore } from '../stores/store';
import { useOnboardingEntry } from './onboardingEntry';
import { SettingsOverlay } from '../screens/settings/SettingsOverlay';
import { OnboardingFlow } from '../screens/onboarding/OnboardingFlow';
import { showsOnboarding, startStep } from '../screens/onboarding/start';
import { ModeScreen } from '../mode/ModeScreen';
import { TitleBar } from './TitleBar';

export function LoadingWindow() {
  return (
    <div class="win">
      <TitleBar variant="simple" brand={false} />
      <div class="body" aria-busy="true" />
    </div>
  );
}

/** Once per mount, as soon as a snapshot exists: a refused start from before the window opened. */
function useTakeStartRefusal(hasSnapshot: boolean) {
  const taken = useRef(false);
  useEffect(() => {
    if (!hasSnapshot || taken.current) return;
    taken.current = true;
    takeStartRefusal().then(
      (code) => {
        if (typeof code === 'string') engineStore.getState().setError(knownErrorCode(code));
      },
      () => {},
    );
  }, [hasSnapshot]);
}

function useResumeToggleShortcut() {
  useEffect(() => {
    suspendToggleShortcut(false).catch(() => {});
  }, []);
}

const sections = new Set<string>(sectionIds);

function useFollowSettingsSection() {
  useEffect(() => {
    let mounted = true;
    const take = () =>
      takeSettingsSection().then(
        (id) => {
          if (!mounted || typeof id !== 'string' || id === '') return;
          pageStore.getState().open((sections.has(id) ? id : 'menu') as SettingsPage);
        },
        () => {},
      );
    const stop = listenEvent('settings:section', take, { onReady: take });
    return () => {
      mounted = false;
      stop();
    };
  }, []);
}

function useFocusGearOnClose(pageOpen: boolean) {
  const was = useRef(pageOpen);
  useEffect(() => {
    if (was.current && !pageOpen) document.querySelector<HTMLElement>('.tb .gear')?.focus();
    was.current = pageOpen;
  }, [pageOpen]);
}

function useMarkFilledWindow() {
  useEffect(() => {
    const root = document.documentElement;
    const mark = () => {
      const filled = window.innerWidth >= screen.availWidth - 2 && window.innerHeight >= screen.availHeight - 2;
      root.classList.toggle('win-filled', filled);
    };
    mark();
    window.addEventListener('resize', mark);
    return () => {
      window.removeEventListener('resize', mark);
      root.classList.remove('win-filled');
    };
  }, []);
}

export function MainView() {
  const snapshot = useStore(engineStore, (s) => s.snapshot);
  const page = useStore(pageStore, (s) => s.page);
  const pageOpen = page !== null;
  const due = snapshot !== null && snapshot.settings?.onboardingDone === false;
  const { entry, postpone } = useOnboardingEntry(due, pageOpen);

  useTakeStartRefusal(snapshot !== null);
  useResumeToggleShortcut();
  useFollowSettingsSection();
  useFocusGearOnClose(pageOpen);
  useMarkFilledWindow();

  if (!snapshot) return <LoadingWindow />;
  const shows = showsOnboarding(snapshot, entry);
  return (
    <>
      {pageOpen && <SettingsOverlay page={page} />}
      {shows ? (
        // Hidden, not unmounted, while a page is open: the onboarding keeps its step.
        <div class={pageOpen ? undefined : 'calque'} hidden={pageOpen}>
          <OnboardingFlow key={entry} snapshot={snapshot} start={startStep(entry!, snapshot)} postpone={postpone} />
        </div>
      ) : pageOpen ? null : due && entry === null ? (
        <LoadingWindow />
      ) : (
        <ModeScreen />
      )}
    </>
  );
}
