import { MAX_SUGGESTIONS } from './assist_state';
import { targetAppName } from './frame';
import { lookupText, translateStarterTask } from './i18n';
import type { Panel } from './state';

// Starter tasks for the target application and the model's suggested follow-ups prefill the task
// box; the user's own typing always wins.

const userTyped = (panel: Panel) => panel.state.taskText.value !== '' && !panel.state.taskPrefilled.value;

export function offerSuggestions(panel: Panel, tasks: string[]): void {
  const s = panel.state;
  const state = s.conversationState.value;
  if (!s.settings.value.task_suggestions || tasks.length === 0) return;
  if (state === 'needs_input' || state === 'thinking' || userTyped(panel)) return;
  const offered = tasks.slice(0, MAX_SUGGESTIONS);
  panel.assist.suggestions.value = offered;
  s.taskText.value = offered[0];
  s.taskPrefilled.value = true;
  panel.assist.suggestionMenuOpen.value = false;
  if (typeof document !== 'undefined' && document.hasFocus()) s.focusTaskBox.value += 1;
}

export function closeSuggestions(panel: Panel): void {
  panel.state.taskPrefilled.value = false;
  panel.assist.suggestions.value = [];
  panel.assist.suggestionMenuOpen.value = false;
}

// The starters: the first pack's for the target, in the interface language where known, and the
// generic one unless a pack already offers it.
export function starterTasks(packStarters: string[], appName: string | null): string[] {
  const starters = packStarters.map(translateStarterTask);
  const generic = appName ? lookupText('prefill.showAround', { app: appName }) : lookupText('prefill.exploreApp');
  if (!starters.some((task) => task.toLowerCase() === generic.toLowerCase())) starters.push(generic);
  return starters;
}

// A starter still in the box goes when suggestions are off.
function withdrawStarter(panel: Panel): void {
  if (!panel.state.taskPrefilled.value) return;
  panel.state.taskText.value = '';
  closeSuggestions(panel);
}

// None before the settings are read: until then the page runs on the defaults (English, suggestions
// on), and a starter offered from them would stay in the box of a user who reads Chinese or turned
// suggestions off. Offered again as the settings arrive and when the interface language changes.
export async function offerStarters(panel: Panel): Promise<void> {
  const s = panel.state;
  if (!s.settingsLoaded.value) return;
  if (!s.settings.value.task_suggestions) {
    withdrawStarter(panel);
    return;
  }
  const eligible = () =>
    s.settings.value.task_suggestions && s.conversationState.value === 'idle' && !userTyped(panel);
  if (!eligible()) return;
  const target = s.targetInfo.value;
  let fromPack: string[] = [];
  if (target) {
    try {
      const reply = await panel.backend.invoke<unknown>('get_pack_starters', { hwnd: target.hwnd });
      if (Array.isArray(reply)) fromPack = reply.filter((t): t is string => typeof t === 'string');
    } catch {
      // No pack answered: the generic starter alone.
    }
  }
  if (!eligible()) return;
  offerSuggestions(panel, starterTasks(fromPack, targetAppName(target)));
}

// Another suggestion from the list goes into the box, still a suggestion.
export function chooseSuggestion(panel: Panel, task: string): void {
  panel.state.taskText.value = task;
  panel.state.taskPrefilled.value = true;
  panel.assist.suggestionMenuOpen.value = false;
  panel.state.focusTaskBox.value += 1;
}

export function otherSuggestions(panel: Panel): string[] {
  if (!panel.state.taskPrefilled.value) return [];
  return panel.assist.suggestions.value.filter((task) => task !== panel.state.taskText.value);
}
