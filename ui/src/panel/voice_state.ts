// The voice input's page state and the recogniser it drives, read by the panel's shared state and
// by the backend's page interface; the operations are in voice.ts.

// The part of the Web Speech recogniser the page uses.
export interface Recogniser {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult: ((event: { results: ArrayLike<ArrayLike<{ transcript: string }>> }) => void) | null;
  onnomatch: (() => void) | null;
  onerror: ((event: { error?: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}
export type RecogniserClass = new () => Recogniser;

// Not drawn: the recogniser of the listening in progress.
export function createVoiceState() {
  return { recogniser: null as Recogniser | null };
}
export type VoiceState = ReturnType<typeof createVoiceState>;
