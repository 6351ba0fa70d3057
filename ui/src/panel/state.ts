import { computed, signal } from '@preact/signals';
import type { Backend } from './backend';
import type { AccountState } from './account/account_state';
import type { BalanceState } from './account/balance';
import type { AboutState } from './about/about_state';
import type { AssistState } from './assist_state';
import type { SessionsState } from './sessions/sessions_state';
import type { ChromeState } from './chrome_state';
import type { HotkeyFailure, HotkeyState } from './hotkeys_state';
import type { VoiceState } from './voice_state';
import type { AddonState } from './settings/addon_state';
import type { SettingsDialogState } from './settings/dialog_state';
import type { ProviderTabState } from './settings/provider_state';
import { DEFAULT_SETTINGS, type SettingsPayload } from './settings';
import type { AvoidEntry, DisplayInfo, GuidanceStep, LocatedElement, LocateTrace, TargetWindowPayload } from './types';

export type ConversationState = 'idle' | 'thinking' | 'guiding' | 'needs_input';
export type ChatRole = 'user' | 'ai' | 'system' | 'correction' | 'completed' | 'error';

export interface ChatEntry {
  id: number;
  role: ChatRole;
  text: string;
  meta?: string;
  thumb?: { jpegBase64: string; requestId: string | null };
  // A full picture held by the page (a session opened from a file).
  inlineFrame?: string;
  // A picture stored with a saved session.
  storedFrame?: { sessionId: string; frame: string };
}

// A request that failed because no window was open, kept so that the offer's "Guide me on this
// screen" can repeat it once the whole screen is the target.
export type RetryFn = () => Promise<void>;

// The panel's shared state: every feature reads and writes these signals, and components only
// render them. Created once per page (and once per test).
export function createPanelState() {
  const storedSettings = signal<SettingsPayload | null>(null);
  return {
    conversationState: signal<ConversationState>('idle'),
    taskText: signal(''),
    steps: signal<GuidanceStep[]>([]),
    stepIndex: signal(0),
    instruction: signal(''),
    stepsSeen: signal(0),
    previousInstruction: signal(''),
    located: signal<LocatedElement | null>(null),
    locateTrace: signal<LocateTrace | null>(null),
    hintShown: signal(false),
    candidateCount: signal(0),
    avoidList: signal<AvoidEntry[]>([]),
    sessionId: signal(''),
    requestId: signal(''),
    model: signal(''),
    goal: signal(''),
    planOutline: signal<string[]>([]),
    planCompletedCount: signal(0),
    stale: signal(false),
    occluded: signal(false),
    behindPanel: signal(false),
    failed: signal(false),
    pointerHidden: signal(false),
    muted: signal(false),
    listening: signal(false),
    lastTaskText: signal(''),
    targetInfo: signal<TargetWindowPayload | null>(null),
    settings: signal<SettingsPayload>({ ...DEFAULT_SETTINGS }),
    // The settings the next quick save builds on: as last read (at start or by Settings) or sent to be
    // saved; null until a read has answered (stored_settings.ts).
    storedSettings,
    // Until a read has answered the working settings are the built-in defaults, which are never saved
    // over the user's.
    settingsLoaded: computed(() => storedSettings.value !== null),
    chat: signal<ChatEntry[]>([]),
    version: signal('…'),
    elapsedMs: signal(0),
    wrongMenuOpen: signal(false),
    noTargetRetry: signal<RetryFn | null>(null),
    autopilotOn: signal(false),
    autopilotMinCells: signal(16),
    // Whether AI lines show their developer meta line: the diagnostics switch as last read or saved.
    diagnosticsShown: signal(false),
    // The task box holds a suggestion the page put there, not the user's typing.
    taskPrefilled: signal(false),
    coinsDialogOpen: signal(false),
    providerAnnounced: signal(''),
    // A window is pinned as the target (set by the target chip); New task words its notice by it.
    pinned: signal(false),
    monitors: signal<DisplayInfo[] | null>(null),
    // Bumped to hand the keyboard focus back to the task box.
    focusTaskBox: signal(0),
    // Bumped once what a Wrong reason started is over: the focus goes on to what comes next (the
    // answer box for a question, else the step; focus_flow.ts).
    focusAfterReason: signal(0),
    // The request that runs keeps the step on show (Next to a stored step, a second look): the
    // counter goes on naming that step while it runs.
    stepKept: signal(false),
    // Not shown: the request generation and the elapsed timer's handle.
    generation: 0,
    // Where Cancel goes back to for a request that keeps the step on show and cancels into it (a
    // second look); null for every other request, which Cancel ends in "idle".
    cancelBackTo: null as ConversationState | null,
    // A request started from a control that then gives the focus away (a Wrong reason, Next from its
    // button, a Wrong menu closed under the focus): once it is over, the focus goes on to what comes
    // next unless the user put it somewhere else meanwhile. `parked` is where the page put it while
    // the request ran.
    focusHandOn: null as { parked: HTMLElement | null } | null,
    nextChatId: 1,
    timer: null as ReturnType<typeof setInterval> | null,
    // The one backend-ready wait that every early caller shares.
    backendReady: null as Promise<void> | null,
    // Not shown: what the backend has confirmed it holds, apart from what was last sent, and the
    // quick saves still to answer (stored_settings.ts, quick_save.ts).
    saves: {
      // A read's answer, or the payload of a save the backend accepted; null until a read answered.
      confirmed: null as SettingsPayload | null,
      // Saves are numbered as they are sent, so that one accepted late does not stand in for a newer
      // one accepted before it.
      confirmedTicket: 0,
      lastTicket: 0,
      quickOut: 0,
      newestQuick: 0,
      // Why the newest quick save was refused; null while it is out or once it was accepted.
      newestQuickRefusal: null as { error: unknown } | null,
    },
  };
}

export type PanelState = ReturnType<typeof createPanelState>;

// What features built on the panel plug into the conversation; each is optional and does nothing
// until its feature is there.
export interface PanelHooks {
  closeSuggestions(): void;
  offerSuggestions(tasks: string[]): void;
  offerStarters(): void;
  resetAutopilotCount(): void;
  maybeShowCollapseHint(): void;
  closeRouteView(): void;
  onEvent(event: string, payload: unknown): void;
  closeQuickMenu(): void;
  // Start-up steps owned by features: the window's size, dock and position, then the hotkeys.
  restoreWindow(): Promise<void>;
  registerHotkeys(): Promise<HotkeyFailure[]>;
  // The Settings dialog: open it on a tab, close it, and whether it shows the account tab now.
  openSettings(tab: string): void;
  closeSettings(): void;
  settingsOnAccountTab(): boolean;
  // The account tab was opened or chosen: the account views read the account and the balance.
  accountTabShown(): void;
  // A quick toggle's save was refused and the settings are back as stored: the autopilot follows.
  quickSaveRefused(): void;
}

export interface Panel {
  state: PanelState;
  backend: Backend;
  hooks?: Partial<PanelHooks>;
  hotkeys: HotkeyState;
  voice: VoiceState;
  chrome: ChromeState;
  assist: AssistState;
  balance: BalanceState;
  settingsDialog: SettingsDialogState;
  providerTab: ProviderTabState;
  addon: AddonState;
  account: AccountState;
  about: AboutState;
  sessions: SessionsState;
}
