import { next } from './conversation';
import { dock } from './docking';
import { hidePointer, nextDisabled, sendOverlayTheme, showPointer } from './frame';
import { comboDisplayName } from './hotkey_names';
import { lookupText } from './i18n';
import { collapse, expand, openPopOut } from './icon_mode';
import type { Panel } from './state';
import { openPicker } from './target';
import { toggleMute } from './voice';

export interface MenuItem {
  key: string;
  label: string;
  hotkey?: string;
  disabled?: boolean;
  danger?: boolean;
  // A switch: its state, and its name without the state that its label shows.
  checked?: boolean;
  name?: string;
  run(): void | Promise<void>;
}

// A label's leading symbol ("🔇 Mute", "✕ Quit") is decoration: a screen reader names the entry by
// its words alone, and two entries that share a symbol do not begin alike.
export function splitSymbol(label: string): { symbol: string | null; text: string } {
  const found = /^([^\p{L}\p{N}\s]+)\s+(?=[\p{L}\p{N}])/u.exec(label);
  return found ? { symbol: found[1], text: label.slice(found[0].length) } : { symbol: null, text: label };
}
export type MenuEntry = MenuItem | 'separator';

// The right-click menu of the panel and the icon's menu share one list.
export function menuEntries(panel: Panel, forIcon: boolean): MenuEntry[] {
  const s = panel.state;
  const settings = s.settings.value;
  const entries: MenuEntry[] = [
    {
      key: 'next',
      label: lookupText('panel.next'),
      hotkey: comboDisplayName(settings.hotkey_next),
      disabled: nextDisabled(panel),
      run: () => next(panel),
    },
  ];
  if (forIcon) entries.push({ key: 'chat', label: lookupText('menu.chat'), run: () => openPopOut(panel, 'chat') });
  entries.push(
    'separator',
    { key: 'switch', label: lookupText('menu.switchApp'), run: () => openPicker(panel, 'target') },
    { key: 'dockLeft', label: lookupText('menu.dockLeft'), run: () => dock(panel, 'left') },
    { key: 'dockRight', label: lookupText('menu.dockRight'), run: () => dock(panel, 'right') },
    'separator',
    { key: 'mute', label: lookupText(s.muted.value ? 'menu.unmute' : 'menu.mute'), run: () => toggleMute(panel) },
    {
      key: 'caption',
      label: lookupText(settings.subtitle_enabled ? 'menu.captionOn' : 'menu.captionOff'),
      checked: settings.subtitle_enabled,
      name: lookupText('menu.captionName'),
      run: () => toggleCaption(panel),
    },
    {
      key: 'pointer',
      label: lookupText(s.pointerHidden.value ? 'menu.showPointer' : 'menu.clearPointer'),
      run: () => (s.pointerHidden.value ? showPointer(panel) : hidePointer(panel)),
    },
    'separator',
    forIcon
      ? { key: 'expand', label: lookupText('menu.expand'), hotkey: comboDisplayName(settings.hotkey_icon), run: () => expand(panel) }
      : { key: 'collapse', label: lookupText('menu.collapse'), hotkey: comboDisplayName(settings.hotkey_icon), run: () => collapse(panel) },
    { key: 'quit', label: lookupText('menu.quit'), danger: true, run: () => panel.backend.closeWindow().catch(() => {}) },
  );
  return entries;
}

// The caption is not saved by itself: it goes to the backend with the next save of the settings.
export function toggleCaption(panel: Panel): void {
  const s = panel.state;
  s.settings.value = { ...s.settings.value, subtitle_enabled: !s.settings.value.subtitle_enabled };
  sendOverlayTheme(panel);
  panel.chrome.quickMenuOpen.value = false;
}

export interface ContextRequest {
  shiftKey: boolean;
  selectedText: string;
  inEditable: boolean;
  clientX: number;
  clientY: number;
  pageWidth: number;
}

// What a right-click (or the menu key, or Shift+F10) does: 'native' leaves it to the web view,
// 'swallow' drops it, 'menu' opens ours. `covered`: the session list, the target picker or a dialog
// stands over the panel, and the menu would open behind it.
export function contextMenuDecision(panel: Panel, request: ContextRequest, covered: boolean): 'native' | 'swallow' | 'menu' {
  if (request.shiftKey || request.selectedText.trim() !== '' || request.inEditable) return 'native';
  if (covered || panel.chrome.iconMode.value) return 'swallow';
  return 'menu';
}
