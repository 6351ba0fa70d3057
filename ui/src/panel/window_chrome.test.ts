import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { iconTooltip, iconProgress } from './Chrome';
import { DOCK_KEY, PANEL_SIZE_KEY, CHIP_HINT_KEY, ICON_HOTKEY_HINT_KEY } from './chrome_state';
import { dock, onMoved, onResized, restoreWindow, undock } from './docking';
import { maybeShowChipHint, maybeShowCollapseHint, maybeShowIconHotkeyHint } from './hints';
import { applyLanguage, lookupText } from './i18n';
import { closePopOut, collapse, createIconPress, expand, openPopOut, toggleIconMode } from './icon_mode';
import { contextMenuDecision, menuEntries, splitSymbol, toggleCaption } from './menus';
import { applyRunChoices, followRunChoices, type RunChoices } from './run_choices';
import type { Panel } from './state';
import { chipView, openPicker, pickWindow, pickerRows, pinScreen } from './target';
import { ScriptedBackend, scriptedPanel, settle } from './testing/scripted_backend';
import type { DisplayInfo } from './types';
import { clampFloating, cutTitle, placePopOut, planProgress } from './window_geometry';

describe('window arithmetic', () => {
  it.each([
    [{ width: 200, height: 200 }, { width: 1920, height: 1040 }, { width: 360, height: 380 }],
    [{ width: 500, height: 900 }, { width: 1920, height: 400 }, { width: 500, height: 352 }],
    [{ width: 5000, height: 700 }, { width: 1280, height: 1000 }, { width: 1232, height: 700 }],
    [{ width: 420, height: 600 }, { width: 300, height: 300 }, { width: 252, height: 252 }],
  ])('a floating size %j on a screen of %j becomes %j', (size, available, clamped) => {
    expect(clampFloating(size, available)).toEqual(clamped);
  });

  it.each([
    ['near the bottom-right corner', { x: 1850, y: 1000 }, { x: 1716, y: 616, flipAcross: true, flipUp: true }],
    ['at the top left', { x: 10, y: 10 }, { x: 10, y: 10, flipAcross: false, flipUp: false }],
    ['near the right edge only', { x: 1800, y: 100 }, { x: 1666, y: 100, flipAcross: true, flipUp: false }],
  ])('the menu pop-out of an icon %s', (_where, icon, placement) => {
    expect(placePopOut(icon, { width: 190, height: 440 }, { x: 0, y: 0, width: 1920, height: 1080 })).toEqual(placement);
  });

  it('measures a monitor to the right of the first one from its own edge', () => {
    expect(placePopOut({ x: 3100, y: 100 }, { width: 190, height: 440 }, { x: 1920, y: 56, width: 1280, height: 1024 }))
      .toMatchObject({ flipAcross: true, x: 2966 });
  });

  it.each([
    ['x'.repeat(46), 'x'.repeat(46)],
    ['y'.repeat(50), `${'y'.repeat(44)}…`],
    ['😀'.repeat(47), `${'😀'.repeat(44)}…`],
  ])('a title of %s characters', (title, shown) => {
    expect(cutTitle(title)).toBe(shown);
  });

  it.each([
    [{ outline: 4, completed: 1, steps: 3, stepIndex: 2 }, 0.25],
    [{ outline: 2, completed: 5, steps: 0, stepIndex: 0 }, 1],
    [{ outline: 1, completed: 0, steps: 4, stepIndex: 1 }, 0.25],
    [{ outline: 0, completed: 0, steps: 1, stepIndex: 0 }, null],
  ])('progress of %j is %s', (plan, progress) => {
    expect(planProgress(plan)).toBe(progress);
  });
});

let panel: Panel;
let backend: ScriptedBackend;

const monitor = (index: number, patch: Partial<DisplayInfo> = {}): DisplayInfo => ({
  index, primary: index === 0, x: index * 1920, y: 0, width: 1920, height: 1080, display_number: index + 1, name: '', ...patch,
});

beforeEach(() => {
  vi.useFakeTimers();
  applyLanguage('en', 'en-US');
  ({ panel, backend } = scriptedPanel());
  backend.on('dock_panel', (args: Record<string, unknown>) => ({
    panel: { x: 1440, y: 0, width: typeof args.width === 'number' ? args.width : 480, height: 1040 },
    partner: { x: 0, y: 0, width: 1440, height: 1040 },
  }));
  backend.on('list_target_windows', [
    { hwnd: 11, title: 'report.odt - LibreOffice Writer', exe_stem: 'soffice', display_name: 'LibreOffice', minimized: false },
    { hwnd: 12, title: '', exe_stem: 'gimp', display_name: 'GIMP', minimized: true },
  ]);
  backend.on('list_monitors', [monitor(0)]);
});

afterEach(() => vi.useRealTimers());

describe('restoring the window at start', () => {
  it.each([
    ['a remembered small size grows to the smallest', { width: 200, height: 200 }, { width: 1920, height: 1040 }, ['size 360x380', 'position 1536,636']],
    ['a tall size shrinks to a short screen', { width: 420, height: 900 }, { width: 1920, height: 400 }, ['size 420x352', 'position 1476,24']],
  ])('%s', async (_name, stored, screen, calls) => {
    backend.store.items.set(PANEL_SIZE_KEY, JSON.stringify(stored));
    backend.screen = screen;
    await restoreWindow(panel);
    expect(backend.window.calls).toEqual([...calls, 'show']);
  });

  it('ignores a dock record with side "top" and floats at the bottom-right corner', async () => {
    backend.store.items.set(DOCK_KEY, JSON.stringify({ side: 'top', width: 300, floating: null }));
    await restoreWindow(panel);
    expect(backend.argsOf('dock_panel')).toEqual([]);
    expect(backend.window.calls).toEqual(['size 420x600', 'position 1476,416', 'show']);
  });

  it('docks again at the remembered width and keeps the remembered floating size for later', async () => {
    backend.store.items.set(DOCK_KEY, JSON.stringify({ side: 'right', width: 520, floating: { width: 500, height: 700 } }));
    await restoreWindow(panel);
    expect(backend.argsOf('dock_panel')).toEqual([{ side: 'right', width: 520 }]);
    expect(backend.window.calls).toEqual(['show']);
    await undock(panel);
    expect(backend.window.calls.slice(1)).toEqual(['size 500x700', 'position 1396,316']);
    expect(backend.store.items.has(DOCK_KEY)).toBe(false);
  });

  it('remembers nothing and still shows the window when storage is unavailable', async () => {
    backend.store.broken = true;
    await restoreWindow(panel);
    backend.window.resized[0]({ width: 500, height: 640 });
    await vi.advanceTimersByTimeAsync(500);
    expect(backend.window.calls).toEqual(['size 420x600', 'position 1476,416', 'show']);
  });
});

describe('restoring the window in a page that starts again during the run', () => {
  const again = (patch: Partial<RunChoices> = {}): RunChoices => ({
    caption_on: true, icon_mode: false, icon_place: null, autopilot_on: false, ...patch,
  });

  it('leaves a floating window where the user moved it, at the size it has', async () => {
    backend.store.items.set(PANEL_SIZE_KEY, JSON.stringify({ width: 420, height: 600 }));
    backend.window.size = { width: 500, height: 640 };
    await restoreWindow(panel, again());
    expect(backend.window.calls).toEqual(['show']);
    expect(panel.chrome.floatingSize.value).toEqual({ width: 500, height: 640 });
  });

  it('docks again to the remembered side', async () => {
    backend.store.items.set(DOCK_KEY, JSON.stringify({ side: 'left', width: 520, floating: null }));
    await restoreWindow(panel, again());
    expect(backend.argsOf('dock_panel')).toEqual([{ side: 'left', width: 520 }]);
    expect(backend.window.calls).toEqual(['show']);
  });

  it.each([
    ['with no pop-out open', null, ['resizable false', 'size 56x56', 'show']],
    ['with a pop-out open', { x: 1800, y: 950 }, ['resizable false', 'size 56x56', 'position 1800,950', 'show']],
  ])('collapses to the icon again %s, docked or not, without docking the window again', async (_what, place, calls) => {
    backend.store.items.set(DOCK_KEY, JSON.stringify({ side: 'right', width: 520, floating: null }));
    await restoreWindow(panel, again({ icon_mode: true, icon_place: place }));
    expect(backend.window.calls).toEqual(calls);
    expect(backend.argsOf('dock_panel')).toEqual([]);
    expect([panel.chrome.iconMode.value, panel.chrome.dockSide.value, panel.chrome.dockedWidth.value]).toEqual([true, 'right', 520]);
    await expand(panel);
    expect(backend.argsOf('dock_panel')).toEqual([{ side: 'right', width: 520 }]);
  });
});

describe('the choices of this run', () => {
  it('are reported as they change, the icon\'s place once a pop-out has grown the window', async () => {
    const stop = followRunChoices(panel);
    toggleCaption(panel);
    await collapse(panel);
    backend.window.position = { x: 1850, y: 1000 };
    await openPopOut(panel, 'menu');
    stop();
    const reports = backend.argsOf('remember_panel_choices');
    expect(reports[0]).toEqual({ captionOn: true, iconMode: false, iconPlace: null, autopilotOn: false });
    expect(reports).toContainEqual({ captionOn: false, iconMode: true, iconPlace: null, autopilotOn: false });
    expect(reports.at(-1)).toEqual({ captionOn: false, iconMode: true, iconPlace: { x: 1850, y: 1000 }, autopilotOn: false });
  });

  it.each([
    ['a caption turned off and the autopilot on', { caption_on: false, autopilot_on: true }, false, 1],
    ['the caption on and the autopilot off', { caption_on: true, autopilot_on: false }, true, 0],
  ])('a page that starts again after %s keeps the caption and says the autopilot is off', (_what, choices, caption, lines) => {
    applyRunChoices(panel, { icon_mode: false, icon_place: null, ...choices });
    expect(panel.state.settings.value.subtitle_enabled).toBe(caption);
    expect(panel.state.autopilotOn.value).toBe(false);
    expect(panel.state.chat.value.filter((e) => e.text.startsWith('Autopilot was turned off when the panel started again'))).toHaveLength(lines);
  });
});

describe('docking', () => {
  it('docks, stores the record and opens the picker for the partner', async () => {
    await dock(panel, 'right');
    expect(panel.chrome.dockSide.value).toBe('right');
    expect(JSON.parse(backend.store.items.get(DOCK_KEY)!)).toEqual({ side: 'right', width: 480, floating: { width: 420, height: 600 } });
    expect([panel.chrome.pickerOpen.value, panel.chrome.pickerMode.value]).toEqual([true, 'dock']);
    const rows = pickerRows(panel);
    expect(rows.map((r) => r.name)).toEqual(['report.odt - LibreOffice Writer', 'GIMP']);
    rows[0].choose();
    await settle();
    expect(backend.argsOf('dock_fill')).toEqual([{ hwnd: 11, side: 'right' }, { hwnd: 11, side: 'right' }]);
    expect(backend.argsOf('pin_target_window')).toEqual([{ hwnd: 11 }]);
    expect(JSON.parse(backend.store.items.get(DOCK_KEY)!).side).toBe('right');
  });

  it('without a monitor keeps floating, stores nothing and does not open the picker', async () => {
    backend.on('dock_panel', null);
    await dock(panel, 'left');
    expect(panel.chrome.dockSide.value).toBeNull();
    expect(backend.store.items.has(DOCK_KEY)).toBe(false);
    expect(panel.chrome.pickerOpen.value).toBe(false);
    expect(backend.commands()).not.toContain('list_target_windows');
  });

  it('a docked panel moved off its edge floats again 350 ms later where it was dropped', async () => {
    backend.window.calls = [];
    await restoreWindow(panel);
    await dock(panel, 'right');
    backend.on('dock_is_intact', (args: Record<string, unknown>) => args.side !== 'right');
    backend.window.calls = [];
    backend.window.moved[0]({ x: 900, y: 200 });
    await vi.advanceTimersByTimeAsync(200);
    backend.window.moved[0]({ x: 880, y: 210 });
    await vi.advanceTimersByTimeAsync(340);
    expect(panel.chrome.dockSide.value).toBe('right');
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.argsOf('dock_is_intact')).toEqual([{ side: 'right' }]);
    expect(panel.chrome.dockSide.value).toBeNull();
    expect(backend.store.items.has(DOCK_KEY)).toBe(false);
    expect(backend.window.calls).toEqual([]);
  });

  it('stores a resized floating size 400 ms after the last resize, ignoring tiny and icon sizes', async () => {
    await restoreWindow(panel);
    backend.window.scale = 2;
    await onResized(panel, { width: 180, height: 900 });
    await onResized(panel, { width: 1000, height: 1300 });
    await vi.advanceTimersByTimeAsync(300);
    await onResized(panel, { width: 1001, height: 1401 });
    await vi.advanceTimersByTimeAsync(300);
    expect(backend.store.items.has(PANEL_SIZE_KEY)).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(JSON.parse(backend.store.items.get(PANEL_SIZE_KEY)!)).toEqual({ width: 501, height: 701 });
    await collapse(panel);
    await onResized(panel, { width: 112, height: 112 });
    expect(panel.chrome.floatingSize.value).toEqual({ width: 501, height: 701 });
  });

  it('a resize while docked keeps the new width, refills the partner once per frame and checks the dock', async () => {
    await dock(panel, 'left');
    pickerRows(panel)[0].choose();
    await settle();
    backend.calls = [];
    backend.on('dock_is_intact', true);
    await onResized(panel, { width: 600, height: 1040 });
    await onResized(panel, { width: 610, height: 1040 });
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.argsOf('dock_fill')).toEqual([{ hwnd: 11, side: 'left' }]);
    expect(backend.argsOf('dock_is_intact')).toEqual([{ side: 'left' }]);
    expect(JSON.parse(backend.store.items.get(DOCK_KEY)!).width).toBe(610);
    onMoved(panel, { x: 0, y: 0 });
  });
});

describe('icon mode', () => {
  it('collapses to 56 × 56 without a border and expands to the floating size', async () => {
    await collapse(panel);
    expect(backend.window.calls).toEqual(['resizable false', 'size 56x56']);
    expect(backend.argsOf('set_panel_border')).toEqual([{ enabled: false }]);
    await toggleIconMode(panel);
    expect(backend.window.calls.slice(2)).toEqual(['resizable true', 'size 420x600']);
    expect(backend.argsOf('set_panel_border')).toEqual([{ enabled: false }, { enabled: true }]);
  });

  it.each([
    ['collapse then expand', false, ['resizable false', 'size 56x56', 'resizable true', 'size 420x600']],
    ['expand then collapse', true, ['resizable true', 'size 420x600', 'resizable false', 'size 56x56']],
  ] as const)('%s, the second asked while the first waits on the window, set the window in that order', async (_name, fromIcon, calls) => {
    if (fromIcon) {
      await collapse(panel);
      backend.window.calls = [];
    }
    // The first call to the window answers only when the test lets it, as on a busy machine.
    let answer!: () => void;
    const held = new Promise<void>((resolve) => (answer = resolve));
    const setResizable = backend.window.setResizable.bind(backend.window);
    let first = true;
    backend.window.setResizable = (resizable: boolean) => {
      const recorded = setResizable(resizable);
      if (!first) return recorded;
      first = false;
      return held.then(() => recorded);
    };
    const firstToggle = toggleIconMode(panel);
    const secondToggle = toggleIconMode(panel);
    await settle();
    answer();
    await Promise.all([firstToggle, secondToggle]);
    expect(backend.window.calls).toEqual(calls);
    expect(panel.chrome.iconMode.value).toBe(fromIcon);
  });

  it('expanding a docked panel docks it again at its width', async () => {
    await dock(panel, 'right');
    await collapse(panel);
    await expand(panel);
    expect(backend.argsOf('dock_panel')).toEqual([{ side: 'right', width: null }, { side: 'right', width: 480 }]);
  });

  it('near the bottom-right corner the menu opens up and to the left, and closing returns the icon', async () => {
    backend.window.scale = 2;
    backend.window.monitor = { name: 'LEFT', position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 }, workArea: { position: { x: 0, y: 0 }, size: { width: 3840, height: 2080 } }, scaleFactor: 2 };
    backend.window.position = { x: 3700, y: 2000 };
    await collapse(panel);
    backend.window.calls = [];
    await openPopOut(panel, 'menu');
    expect(backend.window.calls).toEqual(['size 190x440', 'position 1716,616']);
    expect([panel.chrome.flipAcross.value, panel.chrome.flipUp.value]).toEqual([true, true]);
    await closePopOut(panel);
    expect(backend.window.calls.slice(2)).toEqual(['size 56x56', 'position 1850,1000']);
    expect([panel.chrome.iconSurface.value, panel.chrome.flipAcross.value]).toEqual([null, false]);
  });

  it('without a known monitor measures against the available screen', async () => {
    backend.window.position = { x: 1900, y: 10 };
    await collapse(panel);
    await openPopOut(panel, 'targets');
    expect([panel.chrome.flipAcross.value, panel.chrome.flipUp.value]).toEqual([true, false]);
  });

  describe('the left button on the icon', () => {
    beforeEach(async () => {
      await collapse(panel);
    });

    it('a 450 ms press opens the menu and the click that follows does not expand', async () => {
      const press = createIconPress(panel);
      press.down(10, 10);
      await vi.advanceTimersByTimeAsync(449);
      expect(panel.chrome.iconSurface.value).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(panel.chrome.iconSurface.value).toBe('menu');
      press.up();
      press.click();
      await settle();
      expect([panel.chrome.iconMode.value, panel.chrome.iconSurface.value]).toEqual([true, 'menu']);
    });

    it('moving more than 4 px drags the window and nothing else happens', async () => {
      const dragging = vi.spyOn(backend, 'startDragging');
      const press = createIconPress(panel);
      press.down(10, 10);
      press.move(13, 12, true);
      expect(dragging).not.toHaveBeenCalled();
      press.move(13, 14, true);
      await settle();
      expect(dragging).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1000);
      press.up();
      press.click();
      await settle();
      expect([panel.chrome.iconMode.value, panel.chrome.iconSurface.value]).toEqual([true, null]);
    });

    it('a short click expands; with a pop-out open it closes the pop-out instead', async () => {
      const press = createIconPress(panel);
      await openPopOut(panel, 'chat');
      press.down(1, 1);
      press.click();
      await settle();
      expect([panel.chrome.iconMode.value, panel.chrome.iconSurface.value]).toEqual([true, null]);
      press.down(1, 1);
      await vi.advanceTimersByTimeAsync(100);
      press.up();
      press.click();
      await settle();
      expect(panel.chrome.iconMode.value).toBe(false);
    });
  });

  it.each([
    ['failed', { failed: true, state: 'guiding' }, 'Last request failed — click to expand and see why'],
    ['thinking', { state: 'thinking' }, 'Korivane is thinking…'],
    ['a question', { state: 'needs_input' }, 'Korivane asked you something — click to expand'],
    ['a plan with the next hotkey', { state: 'guiding', steps: 3, index: 1 }, 'Step 2 of 3 — Ctrl+` for next · click to expand'],
    ['a plan without it', { state: 'guiding', steps: 3, index: 1, noHotkey: true }, 'Step 2 of 3 — click to expand'],
    ['nothing', { state: 'idle' }, 'Expand Korivane'],
  ] as const)('the tooltip for %s', (_name, given, tooltip) => {
    const s = panel.state;
    const g = given as { failed?: boolean; state: 'idle' | 'thinking' | 'guiding' | 'needs_input'; steps?: number; index?: number; noHotkey?: boolean };
    s.failed.value = g.failed ?? false;
    s.conversationState.value = g.state;
    s.steps.value = Array.from({ length: g.steps ?? 0 }, (_, i) => ({ instruction: `step ${i}` }));
    s.stepIndex.value = g.index ?? 0;
    if (g.noHotkey) s.settings.value = { ...s.settings.value, hotkey_next: '' };
    expect(iconTooltip(panel, iconProgress(panel))).toBe(tooltip);
  });
});

describe('target chip and picker', () => {
  it.each([
    ['nothing', () => {}, 'Auto-detect', 'Target app — click to switch or pin', false],
    ['a followed app', (p: Panel) => (p.state.targetInfo.value = { hwnd: 3, rect: { x: 0, y: 0, width: 1, height: 1 }, app_name: 'Visual Studio Code', exe_name: 'code' }), 'VS Code', 'Target app — click to switch or pin', false],
    ['a pinned app', (p: Panel) => {
      p.state.targetInfo.value = { hwnd: 3, rect: { x: 0, y: 0, width: 1, height: 1 }, app_name: 'gedit', exe_name: '' };
      p.chrome.pinnedWindow.value = 3;
    }, 'gedit 📌', 'Target app pinned — click to switch or unpin', true],
    ['a pinned window that closed', (p: Panel) => (p.chrome.pinnedWindow.value = 3), 'Pinned window closed 📌', 'Target app pinned — click to switch or unpin', true],
    ['the second screen', (p: Panel) => {
      p.chrome.sharedScreen.value = true;
      p.chrome.sharedScreenIndex.value = 1;
    }, '🖥️ Screen 2', 'Sharing your screen — click to switch target', true],
    ['the whole desktop', (p: Panel) => (p.chrome.sharedScreen.value = true), '🖥️ Entire desktop', 'Sharing your screen — click to switch target', true],
  ])('shows %s', (_name, arrange, label, tooltip, highlighted) => {
    arrange(panel);
    expect(chipView(panel)).toEqual({ label, tooltip, highlighted });
  });

  it('lists windows, then the screens by display number with the primary marked', async () => {
    backend.on('list_monitors', [monitor(0, { display_number: 2, name: 'DELL' }), monitor(1, { display_number: 1, primary: false, width: 1280, height: 1024 })]);
    await openPicker(panel);
    const rows = pickerRows(panel);
    expect(rows.map((r) => [r.name, r.lines, r.checked])).toEqual([
      ['Auto-detect', ['follow the foreground window'], true],
      ['report.odt - LibreOffice Writer', ['LibreOffice'], false],
      ['GIMP', ['Minimized'], false],
      ['🖥️ Screen 1', ['1280×1024 — this screen only'], false],
      ['🖥️ Screen 2 · DELL (primary)', ['1920×1080 — this screen only'], false],
    ]);
    rows[4].choose();
    await settle();
    expect(backend.argsOf('pin_full_screen_target')).toEqual([{ monitorIndex: 0 }]);
    expect(chipView(panel).label).toBe('🖥️ Screen 1');
  });

  it('does not open when a list cannot be read', async () => {
    backend.fail('list_monitors', 'no display');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await openPicker(panel);
    expect(panel.chrome.pickerOpen.value).toBe(false);
  });

  it('a window that would not restore stays pinned with a note; auto-detect unpins', async () => {
    backend.on('pin_target_window', false);
    await pickWindow(panel, 12);
    await settle();
    expect(panel.state.chat.value.map((e) => e.text)).toEqual([
      "That window is minimized and wouldn't restore — bring it up yourself, then try again.",
    ]);
    expect(panel.chrome.pinnedWindow.value).toBe(12);
    await pickWindow(panel, null);
    expect(backend.commands()).toContain('unpin_target_window');
    expect([panel.chrome.pinnedWindow.value, panel.state.pinned.value]).toEqual([null, false]);
  });

  it('in icon mode shows the targets pop-out without screens', async () => {
    await collapse(panel);
    await openPicker(panel);
    expect(panel.chrome.iconSurface.value).toBe('targets');
    expect(pickerRows(panel, true).map((r) => r.key)).toEqual(['auto', 'w11', 'w12']);
    await pinScreen(panel, null);
    expect(panel.chrome.iconSurface.value).toBeNull();
  });
});

describe('menus and hints', () => {
  it('offers collapse on the panel and expand and chat on the icon', () => {
    const keys = (forIcon: boolean) => menuEntries(panel, forIcon).map((e) => (e === 'separator' ? '-' : e.key));
    expect(keys(false)).toEqual(['next', '-', 'switch', 'dockLeft', 'dockRight', '-', 'mute', 'caption', 'pointer', '-', 'collapse', 'quit']);
    expect(keys(true)).toEqual(['next', 'chat', '-', 'switch', 'dockLeft', 'dockRight', '-', 'mute', 'caption', 'pointer', '-', 'expand', 'quit']);
    const next = menuEntries(panel, false)[0];
    expect(next !== 'separator' && [next.disabled, next.hotkey]).toEqual([true, 'Ctrl+`']);
  });

  // A screen reader names each entry by its words: the symbol that two entries may share ("✕ Clear
  // pointer & caption", "✕ Quit") is decoration, in every language.
  it.each(['en', 'zh-Hans', 'zh-Hant'])('names every entry without its symbol, the caption as a switch, in %s', (language) => {
    applyLanguage(language, 'en-US');
    const items = menuEntries(panel, true).filter((e) => e !== 'separator');
    const words = items.map((item) => splitSymbol(item.label));
    expect(words.every(({ symbol, text }) => symbol !== null && /^[\p{L}]/u.test(text))).toBe(true);
    expect(new Set(words.map(({ text }) => text)).size).toBe(items.length);
    const caption = items.find((item) => item.key === 'caption')!;
    expect([caption.checked, caption.name]).toEqual([true, lookupText('menu.captionName')]);
    toggleCaption(panel);
    expect(menuEntries(panel, false).find((e) => e !== 'separator' && e.key === 'caption')).toMatchObject({ checked: false });
  });

  it.each([
    ['🔇 Mute', '🔇', 'Mute'],
    ['✕ Clear pointer & caption', '✕', 'Clear pointer & caption'],
    ['→ 下一步', '→', '下一步'],
    ['👁 Show pointer & caption', '👁', 'Show pointer & caption'],
    ['Caption: on', null, 'Caption: on'],
    ['3 steps', null, '3 steps'],
    ['✕', null, '✕'],
  ])('splits %s into its symbol and its words', (label, symbol, text) => {
    expect(splitSymbol(label)).toEqual({ symbol, text });
  });

  it('toggles the caption for the overlay without saving it', () => {
    toggleCaption(panel);
    expect(backend.emitted.at(-1)?.payload).toMatchObject({ subtitle_enabled: false });
    expect(backend.commands()).not.toContain('save_settings');
  });

  it.each([
    [{ shiftKey: true }, false, false, 'native'],
    [{ selectedText: ' copied ' }, false, false, 'native'],
    [{ inEditable: true }, false, false, 'native'],
    [{ selectedText: '   ' }, true, false, 'swallow'],
    [{}, false, true, 'swallow'],
    [{}, false, false, 'menu'],
  ])('a right-click with %j (picker, list or dialog open %s, icon %s) is %s', (patch, covered, icon, decision) => {
    panel.chrome.iconMode.value = icon;
    const request = { shiftKey: false, selectedText: '', inEditable: false, clientX: 5, clientY: 5, pageWidth: 420, ...patch };
    expect(contextMenuDecision(panel, request, covered)).toBe(decision);
  });

  it('shows the chip hint once per storage for 12 seconds', () => {
    maybeShowChipHint(panel);
    expect(panel.chrome.chipHintShown.value).toBe(true);
    expect(backend.store.items.get(CHIP_HINT_KEY)).toBe('1');
    vi.advanceTimersByTime(12_000);
    expect(panel.chrome.chipHintShown.value).toBe(false);
    maybeShowChipHint(panel);
    expect(panel.chrome.chipHintShown.value).toBe(false);
  });

  it('a hint waiting for room in a crowded panel gets its 12 seconds again once it can be seen', () => {
    maybeShowCollapseHint(panel);
    panel.chrome.hintsWaiting.value = true;
    vi.advanceTimersByTime(6_000);
    panel.chrome.hintsWaiting.value = false;
    vi.advanceTimersByTime(6_000);
    expect(panel.chrome.collapseHintShown.value).toBe(true);
    vi.advanceTimersByTime(12_000);
    expect(panel.chrome.collapseHintShown.value).toBe(false);
  });

  it('shows the icon hotkey hint once while guiding in icon mode and closes it after 7 seconds', async () => {
    await collapse(panel);
    panel.state.conversationState.value = 'guiding';
    maybeShowIconHotkeyHint(panel);
    await settle();
    expect(panel.chrome.iconSurface.value).toBe('hint');
    expect(backend.store.items.get(ICON_HOTKEY_HINT_KEY)).toBe('1');
    await vi.advanceTimersByTimeAsync(7000);
    expect(panel.chrome.iconSurface.value).toBeNull();
    maybeShowIconHotkeyHint(panel);
    expect(panel.chrome.iconSurface.value).toBeNull();
  });

  it('shows no icon hotkey hint when storage is unavailable', async () => {
    backend.store.broken = true;
    await collapse(panel);
    panel.state.conversationState.value = 'guiding';
    maybeShowIconHotkeyHint(panel);
    expect(panel.chrome.iconSurface.value).toBeNull();
  });
});
