import { ADVANCE_GAP_MS, ADVANCES_BEFORE_PAUSE, TICK_MS } from './assist_state';
import { next } from './conversation';
import { addChat } from './frame';
import { lookupText } from './i18n';
import { saveQuickToggle } from './quick_save';
import type { Panel } from './state';

// Presses Next by itself when the target's screen has changed, at most once every 5 s. Three
// advances in a row that leave the same step on show pause it.

export function startAutopilotTimer(panel: Panel): void {
  const a = panel.assist;
  if (a.timer !== null) return;
  a.advancesWithoutChange = 0;
  a.timer = setInterval(() => void tick(panel), TICK_MS);
}

export function stopAutopilotTimer(panel: Panel): void {
  if (panel.assist.timer !== null) clearInterval(panel.assist.timer);
  panel.assist.timer = null;
}

export function turnAutopilotOff(panel: Panel, message?: string): void {
  const s = panel.state;
  if (!s.autopilotOn.value) return;
  s.autopilotOn.value = false;
  s.settings.value = { ...s.settings.value, auto_advance: false };
  stopAutopilotTimer(panel);
  if (message) addChat(panel, 'system', message);
}

// The Autopilot button.
export function toggleAutopilot(panel: Panel): void {
  const s = panel.state;
  const on = !s.autopilotOn.value;
  s.autopilotOn.value = on;
  s.settings.value = { ...s.settings.value, auto_advance: on };
  saveQuickToggle(panel);
  if (on) startAutopilotTimer(panel);
  else stopAutopilotTimer(panel);
}

// The autopilot's switch put back in the settings (its save was refused): the timer follows it.
export function followAutopilotSwitch(panel: Panel): void {
  const on = panel.state.settings.value.auto_advance;
  if (on === panel.state.autopilotOn.value) return;
  panel.state.autopilotOn.value = on;
  if (on) startAutopilotTimer(panel);
  else stopAutopilotTimer(panel);
}

// After a Settings save: the dialog's values decide.
export function applyAutopilotSettings(panel: Panel): void {
  const s = panel.state;
  s.autopilotOn.value = s.settings.value.auto_advance;
  s.autopilotMinCells.value = s.settings.value.autopilot_min_cells;
  if (s.autopilotOn.value) startAutopilotTimer(panel);
  else stopAutopilotTimer(panel);
}

export function resetAutopilotCount(panel: Panel): void {
  panel.assist.advancesWithoutChange = 0;
}

const guidingWithPlan = (panel: Panel) =>
  panel.state.conversationState.value === 'guiding' && panel.state.steps.value.length > 0;

export async function tick(panel: Panel): Promise<void> {
  const s = panel.state;
  const a = panel.assist;
  if (!s.autopilotOn.value || !guidingWithPlan(panel)) return;
  if (Date.now() - a.lastAdvanceAt < ADVANCE_GAP_MS) return;
  let changed: boolean;
  try {
    const reply = await panel.backend.invoke<{ changed?: boolean } | null>('check_screen_changed', {
      minCells: s.autopilotMinCells.value,
    });
    changed = reply?.changed === true;
  } catch {
    return;
  }
  if (!changed || s.conversationState.value !== 'guiding' || !s.steps.value[s.stepIndex.value]) return;
  a.lastAdvanceAt = Date.now();
  addChat(panel, 'system', lookupText('msg.screenChanged'));
  const instruction = s.instruction.value;
  const stepIndex = s.stepIndex.value;
  await next(panel, 'autopilot');
  const after: string = s.conversationState.value;
  if (after === 'needs_input' || s.instruction.value !== instruction || s.stepIndex.value !== stepIndex) {
    a.advancesWithoutChange = 0;
    return;
  }
  a.advancesWithoutChange += 1;
  if (a.advancesWithoutChange >= ADVANCES_BEFORE_PAUSE) {
    a.advancesWithoutChange = 0;
    turnAutopilotOff(panel, lookupText('msg.autopilotPaused'));
  }
}
