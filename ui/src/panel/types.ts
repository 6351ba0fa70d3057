// The records the panel reads from the backend, as far as it reads them. Everything arrives as JSON
// from outside the page, so readers treat each field as possibly missing.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface GuidanceStep {
  instruction: string;
  target_text?: string | null;
  clipboard?: string | null;
}

export interface LocatedElement {
  bbox: Rect;
  name: string;
  role: string;
  confidence: number;
}

export interface LocateTrace {
  final_decision?: { kind?: string; detail?: string; leaf_class?: string } | null;
  [field: string]: unknown;
}

export interface AvoidEntry {
  bbox: Rect;
  target: string;
}

export interface StepResponse {
  ok: boolean;
  error?: string | null;
  no_target?: boolean;
  session_id?: string | null;
  request_id?: string | null;
  steps?: GuidanceStep[] | null;
  step_index?: number | null;
  instruction?: string | null;
  located?: LocatedElement | null;
  locate_trace?: LocateTrace | null;
  hint_shown?: boolean;
  candidates?: Rect[] | null;
  needs_input?: boolean;
  goal?: string | null;
  plan_outline?: string[] | null;
  plan_completed_count?: number | null;
  model?: string | null;
  input_tokens?: number | null;
  output_tokens?: number | null;
  last_click?: string | null;
  chat_thumb_b64?: string | null;
  suggested_tasks?: string[] | null;
  no_new_step?: boolean;
}

export interface TargetWindowPayload {
  hwnd: number;
  rect: Rect;
  app_name: string;
  exe_name: string;
}

export interface DisplayInfo {
  index: number;
  primary: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
  display_number: number;
  name: string;
}

export interface StreamChunkPayload {
  delta?: string;
  steps_seen?: number;
}

export type FeedbackKind =
  | 'request'
  | 'worked'
  | 'worked_auto'
  | 'task_complete'
  | 'wrong_instruction'
  | 'wrong_spot'
  | 'not_found'
  | 'already_done'
  | 'wrong_other';

export interface FeedbackPayload {
  kind: FeedbackKind;
  note: string | null;
  app_version: string;
  provider: string;
  model: string;
  task_prompt: string | null;
  instruction: string | null;
  target_text: string | null;
  located: boolean;
  locate_role: string | null;
  locate_conf: number | null;
  app_window: string | null;
  session_id: string | null;
  request_id: string | null;
}
