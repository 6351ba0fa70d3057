import { describe, expect, it } from 'vitest';
import { readOverlayUpdate, themeFromPayload } from './types';

const valid = {
  kind: 'box',
  bbox: { x: 10, y: 20, width: 30, height: 40 },
  text: 'Click Save',
  virtual_origin: [-1920, 0],
  virtual_size: [3840, 1080],
  active_screen: { x: 0, y: 0, width: 1920, height: 1080 },
  work_area: { x: 0, y: 0, width: 1920, height: 1040 },
  ai_bbox: null,
  candidates: [{ x: 1, y: 2, width: 3, height: 4 }],
  serial: 4711,
};

describe('readOverlayUpdate', () => {
  it('keeps an update as the backend writes it', () => {
    expect(readOverlayUpdate(valid)).toEqual(valid);
  });

  it.each([
    ['no object', null],
    ['a list', [valid]],
    ['an unknown kind', { ...valid, kind: 'arrow' }],
    ['no kind', { ...valid, kind: undefined }],
    ['no virtual origin', { ...valid, virtual_origin: undefined }],
    ['a virtual size that is not two numbers', { ...valid, virtual_size: [3840] }],
    ['a virtual size that is not finite', { ...valid, virtual_size: [Infinity, 1080] }],
    ['a negative virtual size', { ...valid, virtual_size: [-1, 1080] }],
  ])('ignores a payload with %s', (_what, payload) => {
    expect(readOverlayUpdate(payload)).toBeNull();
  });

  it('counts malformed parts as absent', () => {
    const read = readOverlayUpdate({
      ...valid,
      bbox: { x: 1, y: 2, width: '3', height: 4 },
      text: 42,
      active_screen: 'primary',
      work_area: { x: 0, y: 0, width: Number.NaN, height: 1 },
      ai_bbox: [1, 2, 3, 4],
      candidates: [{ x: 1, y: 2, width: 3, height: 4 }, null, { x: 1 }],
      virtual_size: [1600.7, 900.2],
      serial: 2.5,
    });
    expect(read).toEqual({
      ...valid,
      bbox: null,
      text: null,
      active_screen: null,
      work_area: null,
      ai_bbox: null,
      candidates: [{ x: 1, y: 2, width: 3, height: 4 }],
      virtual_size: [1600, 900],
      serial: 0,
    });
    expect(readOverlayUpdate({ ...valid, candidates: undefined })?.candidates).toEqual([]);
    for (const serial of [-1, 0x1000000, '3', undefined]) expect(readOverlayUpdate({ ...valid, serial })?.serial).toBe(0);
  });
});

describe('themeFromPayload', () => {
  it.each([
    [
      { color: '#00FF00', thickness: 7, subtitle_enabled: false, show_ai_bbox: true },
      { color: '#00FF00', thickness: 7, subtitle_enabled: false, show_ai_bbox: true },
    ],
    // the backend's theme has no show_ai_bbox: the diagnostics box goes off
    [
      { color: '#00FF00', thickness: 2, subtitle_enabled: true },
      { color: '#00FF00', thickness: 2, subtitle_enabled: true, show_ai_bbox: false },
    ],
    [
      { color: 7, thickness: '7', subtitle_enabled: 'true', show_ai_bbox: 'yes' },
      { color: '#FF6B35', thickness: Number.NaN, subtitle_enabled: false, show_ai_bbox: false },
    ],
  ])('%o gives %o', (payload, theme) => {
    expect(themeFromPayload(payload)).toEqual(theme);
  });

  it.each([[null], ['#00FF00'], [[1, 2]]])('ignores %o', (payload) => {
    expect(themeFromPayload(payload)).toBeNull();
  });
});
