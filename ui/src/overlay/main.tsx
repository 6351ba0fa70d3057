import { render } from 'preact';
import '../shell/fonts';
import { OverlayPage } from './OverlayPage';
import './overlay.css';

render(<OverlayPage />, document.getElementById('app')!);
