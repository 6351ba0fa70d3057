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

// A theme event replaces the whole look; one without show_ai_bbox turns the diagnostics box off.
export function themeFromPayload(payload: OverlayTheme): Theme {
  return {
    color: payload.color,
    thickness: payload.thickness,
    subtitle_enabled: payload.subtitle_enabled,
    show_ai_bbox: payload.show_ai_bbox ?? false,
  };
}
