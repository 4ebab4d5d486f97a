import { useEffect } from 'preact/hooks';
import { applyUiLanguage } from '../i18n';
import { engineStore } from '../stores/engine';
import { useStore } from '../stores/store';
import { MainView } from './MainView';
import { BubbleView } from '../screens/bubble/BubbleView';
import { useTheme } from './theme';

export type PageView = 'main' | 'bubble';

/** "bubble" only for exactly view=bubble; anything else is the main window. */
export function pageView(search: string = location.search): PageView {
  return new URLSearchParams(search).get('view') === 'bubble' ? 'bubble' : 'main';
}

export function PageRoot({ view }: { view: PageView }) {
  const theme = useStore(engineStore, (s) => (s.snapshot?.settings?.theme as string | undefined) ?? 'system');
  const uiLanguage = useStore(engineStore, (s) => s.snapshot?.settings?.uiLanguage ?? null);

  useEffect(() => engineStore.getState().connect(), []);
  useTheme(theme);
  useEffect(() => applyUiLanguage(uiLanguage), [uiLanguage]);

  return view === 'bubble' ? <BubbleView /> : <MainView />;
}
