import { signal } from '@preact/signals';

// The autopilot, the task suggestions, the route overview and the developer locate view. The
// autopilot's on flag and minimum cells are shared panel state (the frame reads them).
export function createAssistState() {
  return {
    lastAdvanceAt: 0,
    advancesWithoutChange: 0,
    timer: null as ReturnType<typeof setInterval> | null,
    suggestions: signal<string[]>([]),
    suggestionMenuOpen: signal(false),
    routeOpen: signal(false),
    // The open route, folded to its summary in a crowded panel, shown over the panel on demand.
    routeOverPanel: signal(false),
    developerViewOpen: signal(false),
  };
}

export type AssistState = ReturnType<typeof createAssistState>;

export const TICK_MS = 500;
export const ADVANCE_GAP_MS = 5_000;
export const ADVANCES_BEFORE_PAUSE = 3;
export const MAX_SUGGESTIONS = 3;
