import { render } from 'preact';
import { applyUiLanguage } from './i18n';
import { installDragRegions } from './shell/drag';
import { PageRoot, pageView } from './shell/PageRoot';
import './style.css';

applyUiLanguage(null);
installDragRegions();
render(<PageRoot view={pageView()} />, document.getElementById('root')!);
