import { render } from 'preact';
import '../shell/fonts';
import { shellBackend } from './backend';
import { PanelPage } from './PanelPage';
import { followLanguage } from './startup';
import { createPanel } from './features';
import { documentActivity, followWindowActivity } from './motion';
import './panel.css';

const panel = createPanel(shellBackend);
// The language is settled before the first paint, so the frame never flashes in English first.
followLanguage(panel);
followWindowActivity(document.documentElement, documentActivity(document, window));
render(<PanelPage panel={panel} />, document.getElementById('app')!);
