import { render } from 'preact';
import { applyUiLanguage } from './i18n';
import { installDragRegions } from './shell/drag';
import { PageRoot, pageView } from './shell/PageRoot';
import './style/index.css';
// The flag images ship with the page whether or not the first screen shows one.
import './flags/Flag';

applyUiLanguage(null);
installDragRegions();
render(<PageRoot view={pageView()} />, document.getElementById('root')!);
