import { effect, untracked } from '@preact/signals';
import { addChat, cancel, fireAndForget, nextDisabled } from './frame';
import { comboDisplayName, combosInText, normalisedDisplayName, normaliseConfigured } from './hotkey_names';
import { lookupText, type TextKey } from './i18n';
import type { SettingsPayload } from './settings';
import type { Panel } from './state';
import type { Hotkey, HotkeyFailure, HotkeyRole, HeldKeyBanner, ShortcutState } from './hotkeys_state';

// What each role does; the actions live in other features, so the page hands them in.
export interface HotkeyActions {
  next(): void;
  wrong(): void;
  toggleIcon(): void;
  toggleMicrophone(): void;
}

interface RoleInfo {
  role: HotkeyRole;
  setting: keyof SettingsPayload;
  guidance: boolean;
  label: TextKey;
}

export const HOTKEY_ROLES: readonly RoleInfo[] = [
  { role: 'next', setting: 'hotkey_next', guidance: true, label: 'hk.next' },
  { role: 'wrong', setting: 'hotkey_wrong', guidance: true, label: 'hk.wrong' },
  { role: 'pause', setting: 'hotkey_pause', guidance: false, label: 'hk.pause' },
  { role: 'icon', setting: 'hotkey_icon', guidance: false, label: 'hk.icon' },
  { role: 'talk', setting: 'hotkey_talk', guidance: false, label: 'hk.talk' },
];

export const DEBOUNCE_MS = 350;

const logHotkeys = (panel: Panel, line: string) => fireAndForget(panel, 'log_hotkeys', { line });

// Registration work runs strictly one piece after another; a failure does not stop later pieces.
function enqueue<T>(panel: Panel, work: () => Promise<T>): Promise<T> {
  const run = panel.hotkeys.queue.then(work, work);
  panel.hotkeys.queue = run.catch(() => {});
  return run;
}

// Acts on a press at most once per 350 ms. Only push-to-talk also acts on the release: a held key
// repeats no action, so holding Next cannot skip a step.
function debounced(run: () => void, onRelease: boolean): (state: ShortcutState) => void {
  let lastRun = -Infinity;
  return (state) => {
    if (state === 'Released' && !onRelease) return;
    const now = Date.now();
    if (now - lastRun < DEBOUNCE_MS) return;
    lastRun = now;
    run();
  };
}

export function buildHotkeyTable(panel: Panel, settings: SettingsPayload, actions: HotkeyActions): Hotkey[] {
  const run: Record<HotkeyRole, () => void> = {
    next: () => {
      if (!nextDisabled(panel)) actions.next();
    },
    wrong: () => {
      if (!nextDisabled(panel)) actions.wrong();
    },
    pause: () => cancel(panel),
    icon: () => actions.toggleIcon(),
    talk: () => {
      if (panel.state.settings.value.voice_input_enabled) actions.toggleMicrophone();
    },
  };
  return HOTKEY_ROLES.map((info) => ({
    role: info.role,
    combo: String(settings[info.setting] ?? ''),
    guidance: info.guidance,
    label: info.label,
    handler: debounced(run[info.role], info.role === 'talk'),
  }));
}

const errorOf = (error: unknown) => String(error);

// Registers the five hotkeys afresh; answers the combinations the shell refused.
export async function registerHotkeys(
  panel: Panel,
  settings: SettingsPayload,
  actions: HotkeyActions,
): Promise<HotkeyFailure[]> {
  const table = buildHotkeyTable(panel, settings, actions);
  const shortcuts = panel.backend.shortcuts;
  const h = panel.hotkeys;
  const failures = await enqueue(panel, async () => {
    await shortcuts.unregisterAll().catch(() => {});
    h.registered.clear();
    const failed: HotkeyFailure[] = [];
    for (const hotkey of table) {
      if (hotkey.combo === '') continue;
      try {
        await shortcuts.register(hotkey.combo, hotkey.handler);
        h.registered.add(hotkey.combo);
      } catch (error) {
        failed.push({ combo: hotkey.combo, error: errorOf(error) });
        console.warn('shortcut failed:', hotkey.combo, error);
      }
    }
    h.failed = new Set(failed.map((f) => f.combo));
    const registered = [...h.registered].join(', ') || 'none';
    const refused = failed.map((f) => `${f.combo} (${f.error})`).join(', ');
    logHotkeys(panel, `registered ${registered}${failed.length ? `; could not register ${refused}` : ''}`);
    return failed;
  });
  h.table.value = table;
  return failures;
}

// One sentence for the combinations another program holds, one for each other refusal.
export function hotkeyFailureText(failures: HotkeyFailure[]): string {
  const taken = failures.filter((f) => f.error.toLowerCase().includes('already registered'));
  const sentences: string[] = [];
  if (taken.length > 0) {
    sentences.push(lookupText('msg.hotkeyTaken', { keys: taken.map((f) => comboDisplayName(f.combo)).join(', ') }));
  }
  for (const f of failures) {
    if (taken.includes(f)) continue;
    sentences.push(lookupText('msg.hotkeyNotSet', { keys: comboDisplayName(f.combo), error: f.error }));
  }
  return sentences.join(' ');
}

export function guidanceActive(panel: Panel): boolean {
  const state = panel.state.conversationState.value;
  return state === 'guiding' || state === 'needs_input' || (state === 'thinking' && panel.state.steps.value.length > 0);
}

export interface HotkeySorting {
  wanted: Hotkey[];
  yielded: Hotkey[];
  probe: string[];
}

// Which hotkeys stay registered for the step on show, which step aside for a combination the
// instruction asks the user to press, and which named combinations are worth probing.
export function sortHotkeys(table: Hotkey[], active: boolean, instruction: string): HotkeySorting {
  const claimed = active ? combosInText(instruction) : [];
  const configured = new Set(table.filter((h) => h.combo !== '').map((h) => normaliseConfigured(h.combo)));
  const wanted: Hotkey[] = [];
  const yielded: Hotkey[] = [];
  for (const hotkey of table) {
    if (hotkey.combo === '') continue;
    if (hotkey.guidance && !active) continue;
    if (claimed.includes(normaliseConfigured(hotkey.combo))) yielded.push(hotkey);
    else wanted.push(hotkey);
  }
  const probe = claimed.filter((combo) => !configured.has(combo) && !combo.split('+').includes('win'));
  return { wanted, yielded, probe };
}

async function probeHeldElsewhere(panel: Panel, combos: string[], stepIndex: number, instruction: string) {
  let held: unknown;
  try {
    held = await panel.backend.invoke('combos_held_elsewhere', { combos });
  } catch (error) {
    console.warn('hotkey check failed:', error);
    return;
  }
  const list = Array.isArray(held) ? held.filter((c): c is string => typeof c === 'string') : [];
  const names = list.map(normalisedDisplayName);
  for (const key of names) addChat(panel, 'system', lookupText('msg.hotkeyHeldElsewhere', { key }));
  if (names.length > 0) panel.hotkeys.heldKeyBanner.value = { stepIndex, instruction, names };
}

// Brings the registered set in line with the step on show.
export function syncHotkeys(panel: Panel): Promise<void> {
  const h = panel.hotkeys;
  const s = panel.state;
  const active = guidanceActive(panel);
  const stepIndex = s.stepIndex.value;
  const instruction = s.steps.value[stepIndex]?.instruction ?? '';
  const { wanted, yielded, probe } = sortHotkeys(h.table.value, active, instruction);

  if (probe.length > 0) {
    const signature = [stepIndex, instruction, ...probe].join('\n');
    if (signature !== h.lastProbe) {
      h.lastProbe = signature;
      void probeHeldElsewhere(panel, probe, stepIndex, instruction);
    }
  }
  if (yielded.length > 0) {
    const signature = [stepIndex, instruction, ...yielded.map((y) => y.combo)].join('\n');
    if (signature !== h.lastYield) {
      h.lastYield = signature;
      for (const hotkey of yielded) {
        addChat(panel, 'system', lookupText('msg.hotkeyYielded', { key: comboDisplayName(hotkey.combo), action: lookupText(hotkey.label) }));
      }
    }
  }

  const shortcuts = panel.backend.shortcuts;
  return enqueue(panel, async () => {
    const wantedCombos = new Set(wanted.map((w) => w.combo));
    for (const combo of [...h.registered]) {
      if (wantedCombos.has(combo)) continue;
      try {
        await shortcuts.unregister(combo);
        h.registered.delete(combo);
      } catch (error) {
        console.warn('shortcut release failed:', combo, error);
        logHotkeys(panel, `could not release ${combo}: ${errorOf(error)}`);
      }
    }
    for (const hotkey of wanted) {
      if (h.registered.has(hotkey.combo)) continue;
      try {
        await shortcuts.register(hotkey.combo, hotkey.handler);
        h.registered.add(hotkey.combo);
        h.failed.delete(hotkey.combo);
      } catch (error) {
        console.warn('shortcut failed:', hotkey.combo, error);
        if (!h.failed.has(hotkey.combo)) {
          h.failed.add(hotkey.combo);
          logHotkeys(panel, `could not register ${hotkey.combo}: ${errorOf(error)}`);
        }
      }
    }
  });
}

// Keeps the registrations in step with the state, the steps, the step index and the table.
export function followGuidance(panel: Panel): () => void {
  return effect(() => {
    void panel.state.conversationState.value;
    void panel.state.steps.value;
    void panel.state.stepIndex.value;
    void panel.hotkeys.table.value;
    untracked(() => void syncHotkeys(panel));
  });
}

// The banner stands while the step it was raised for is on show.
export function visibleHeldKeyBanner(panel: Panel): HeldKeyBanner | null {
  const banner = panel.hotkeys.heldKeyBanner.value;
  const s = panel.state;
  if (!banner || s.conversationState.value !== 'guiding') return null;
  if (banner.stepIndex !== s.stepIndex.value) return null;
  if (banner.instruction !== (s.steps.value[s.stepIndex.value]?.instruction ?? '')) return null;
  return banner;
}

export function unregisterAllHotkeys(panel: Panel): Promise<void> {
  return enqueue(panel, async () => {
    await panel.backend.shortcuts.unregisterAll().catch(() => {});
    panel.hotkeys.registered.clear();
  });
}
