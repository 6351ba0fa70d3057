// Rectangles and positions are physical pixels of the virtual desktop.
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type OverlayKind = 'box' | 'subtitle' | 'app_boundary' | 'hint' | 'candidates' | 'none';

// The payload of "overlay:update".
export interface OverlayUpdate {
  kind: OverlayKind;
  bbox: Rect | null;
  text: string | null;
  virtual_origin: [number, number];
  virtual_size: [number, number];
  active_screen: Rect | null;
  work_area: Rect | null;
  ai_bbox: Rect | null;
  candidates: Rect[];
  // The update's number, counted up by the backend modulo 2^24; every frame drawn for it names it.
  serial: number;
}

// The payload of "overlay:theme".
export interface OverlayTheme {
  color: string;
  thickness: number;
  subtitle_enabled: boolean;
  show_ai_bbox?: boolean;
}

export interface Theme {
  color: string;
  thickness: number;
  subtitle_enabled: boolean;
  show_ai_bbox: boolean;
}

export const DEFAULT_THEME: Theme = {
  color: '#FF6B35',
  thickness: 4,
  subtitle_enabled: true,
  show_ai_bbox: false,
};

const KINDS: readonly OverlayKind[] = ['box', 'subtitle', 'app_boundary', 'hint', 'candidates', 'none'];

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function readRect(value: unknown): Rect | null {
  if (!isObject(value)) return null;
  const { x, y, width, height } = value;
  if (!isFiniteNumber(x) || !isFiniteNumber(y) || !isFiniteNumber(width) || !isFiniteNumber(height)) return null;
  return { x, y, width, height };
}

function readPair(value: unknown): [number, number] | null {
  if (!Array.isArray(value) || value.length !== 2 || !isFiniteNumber(value[0]) || !isFiniteNumber(value[1])) return null;
  return [value[0], value[1]];
}

// A serial is a whole number below 2^24; anything else counts as 0.
function readSerial(value: unknown): number {
  return isFiniteNumber(value) && Number.isInteger(value) && value >= 0 && value <= 0xffffff ? value : 0;
}

// Any page may emit "overlay:update", so its payload is read, not trusted: an update without a known
// kind or without the virtual desktop's place and size is ignored (null), and a rectangle that is not
// four finite numbers counts as absent.
export function readOverlayUpdate(payload: unknown): OverlayUpdate | null {
  if (!isObject(payload)) return null;
  const kind = payload.kind;
  if (typeof kind !== 'string' || !KINDS.includes(kind as OverlayKind)) return null;
  const origin = readPair(payload.virtual_origin);
  const size = readPair(payload.virtual_size);
  if (!origin || !size || size[0] < 0 || size[1] < 0) return null;
  const candidates = Array.isArray(payload.candidates)
    ? payload.candidates.map(readRect).filter((rect): rect is Rect => rect !== null)
    : [];
  return {
    kind: kind as OverlayKind,
    bbox: readRect(payload.bbox),
    text: typeof payload.text === 'string' ? payload.text : null,
    virtual_origin: origin,
    virtual_size: [Math.floor(size[0]), Math.floor(size[1])],
    active_screen: readRect(payload.active_screen),
    work_area: readRect(payload.work_area),
    ai_bbox: readRect(payload.ai_bbox),
    candidates,
    serial: readSerial(payload.serial),
  };
}

// A theme event replaces the whole look; one without show_ai_bbox turns the diagnostics box off. A
// payload that is no object is ignored (null); a colour that is no text counts as the default one,
// and a thickness that is no number counts as the default (see thickness_scale).
export function themeFromPayload(payload: unknown): Theme | null {
  if (!isObject(payload)) return null;
  return {
    color: typeof payload.color === 'string' ? payload.color : DEFAULT_THEME.color,
    thickness: typeof payload.thickness === 'number' ? payload.thickness : Number.NaN,
    subtitle_enabled: payload.subtitle_enabled === true,
    show_ai_bbox: payload.show_ai_bbox === true,
  };
}
