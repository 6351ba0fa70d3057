import { movedBeyondDragThreshold } from './window_geometry';

// A press that moves the window once the pointer has moved past the drag threshold with the left
// button held. A click moves nothing: asked for on the press, the move began in the shell after a
// quick click's release (an accessibility tool's click, a touchpad's tap, a busy machine), and the
// window then followed the pointer with no button held while the keys typed went to the window
// manager's grab.
export interface WindowDrag {
  down(x: number, y: number): void;
  // A move of the pointer, in screen pixels, and whether the left button is still held.
  move(x: number, y: number, held: boolean): void;
  up(): void;
  // Whether the last press became a move of the window.
  readonly started: boolean;
}

export function createWindowDrag(start: () => void): WindowDrag {
  let from: { x: number; y: number } | null = null;
  let started = false;
  return {
    down(x, y) {
      from = { x, y };
      started = false;
    },
    move(x, y, held) {
      if (!from) return;
      // The release went elsewhere (outside the window): the press is over.
      if (!held) {
        from = null;
        return;
      }
      if (!movedBeyondDragThreshold(from, { x, y })) return;
      from = null;
      started = true;
      start();
    },
    up() {
      from = null;
    },
    get started() {
      return started;
    },
  };
}
