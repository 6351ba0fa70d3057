import { describe, expect, it, vi } from 'vitest';
import { createWindowDrag } from './window_drag';

type Step = ['down'] | ['up'] | ['move', number, number, boolean];

describe('a press that may move the window', () => {
  it.each<[string, Step[], number]>([
    ['a click asks for nothing', [['down'], ['up']], 0],
    ['a move within the threshold asks for nothing', [['down'], ['move', 3, 2, true], ['up']], 0],
    ['past the threshold with the button held it asks once', [['down'], ['move', 5, 0, true], ['move', 40, 40, true]], 1],
    // The release went outside the window: the moves after it are hover, not a drag.
    ['a move with the button up ends the press', [['down'], ['move', 1, 1, false], ['move', 30, 30, true]], 0],
    ['a move after the release asks for nothing', [['down'], ['up'], ['move', 30, 30, true]], 0],
    ['each press may ask once', [['down'], ['move', 9, 9, true], ['up'], ['down'], ['move', 9, 9, true]], 2],
  ])('%s', (_name, steps, starts) => {
    const start = vi.fn();
    const drag = createWindowDrag(start);
    for (const step of steps) {
      if (step[0] === 'down') drag.down(0, 0);
      else if (step[0] === 'up') drag.up();
      else drag.move(step[1], step[2], step[3]);
    }
    expect(start).toHaveBeenCalledTimes(starts);
    expect(drag.started).toBe(starts > 0);
  });
});
