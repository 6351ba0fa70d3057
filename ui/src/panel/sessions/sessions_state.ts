import { signal } from '@preact/signals';

// What `export_status` answers about the current session.
export interface ExportStepRow {
  index: number;
  turn: number;
  instruction: string;
  has_frame: boolean;
  pointer: string;
  user_kind: string;
  user_typed: boolean;
  // The step itself: it keeps this while older steps are dropped and newer ones recorded.
  step_id: string;
}

export interface ExportStatus {
  turns: number;
  steps: number;
  frames: number;
  empty: boolean;
  detail: ExportStepRow[];
  app: string | null;
  suggested_title: string;
  suggested_slug: string;
  thin_warning: string | null;
  destination: string;
}

export interface SessionListEntry {
  id: string;
  task_description: string;
  summary_text: string | null;
  turns: number;
  last_active_at: string;
}

export interface Turn {
  role: string;
  content: string;
  clicked?: string | null;
  advanced_by?: string | null;
  frame?: string | null;
}

export interface Session {
  id: string;
  task_description: string;
  plan_outline: string[];
  plan_completed_count: number;
  conversation: Turn[];
}

export const DEFAULT_KEEP_COUNT = 20;

// The export dialog, the recent-tasks picker and the lightbox. The export options are kept while the
// page lives, and the steps left out until they are saved; everything else is taken afresh when its
// view opens.
export function createSessionsState() {
  return {
    exportOpen: signal(false),
    exportStatus: signal<ExportStatus | null>(null),
    exportTitle: signal(''),
    exportFolder: signal(''),
    saveClean: signal(true),
    drawPointer: signal(true),
    drawCaption: signal(true),
    cropToApp: signal(false),
    redactedSteps: signal<number[]>([]),
    exporting: signal(false),
    exportError: signal(''),
    savedFolder: signal(''),
    pathCopied: signal(false),
    pickerOpen: signal(false),
    sessionRows: signal<SessionListEntry[]>([]),
    loading: signal(false),
    keepCount: signal(DEFAULT_KEEP_COUNT),
    selectedIds: signal<string[]>([]),
    exportingHtml: signal(false),
    openingFile: signal(false),
    lightboxVisible: signal(false),
    lightboxPicture: signal<string | null>(null),
    // Not drawn: the panel's frame while the lightbox enlarges it, and the copied-mark timer.
    savedFrame: null as { width: number; height: number; x: number; y: number } | null,
    copiedTimer: null as ReturnType<typeof setTimeout> | null,
    // The steps (`step_id`) left out by a Save that has not gone through yet, or null when no save
    // is owed: kept over closing the dialog, so that opening it again still leaves them out.
    unsavedLeftOut: null as string[] | null,
  };
}

export type SessionsState = ReturnType<typeof createSessionsState>;
