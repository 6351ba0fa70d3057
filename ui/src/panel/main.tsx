import { render } from 'preact';
import '../shell/fonts';
import { thickness_scale } from '../shell/thickness';
import './panel.css';

// The panel's mount point. Its interface is built on the shared page interface in ../shell.
export function PanelPage() {
  return <main class="panel" data-thickness-default={thickness_scale(4)} />;
}

render(<PanelPage />, document.getElementById('app')!);
