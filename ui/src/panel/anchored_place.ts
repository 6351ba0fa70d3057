// Where a list opened from a control stands when it opens over a dialog: under the control when it
// fits there whole, else over it, else as low as the window lets it with its own scroll; never past
// the window's edges, whatever its size.

export interface AnchorBox {
  top: number;
  bottom: number;
  left: number;
}

export interface Placement {
  top: number;
  left: number;
  maxHeight: number;
}

// Room between the list and the window's edge, and between the list and its control.
export const EDGE_PX = 6;
export const GAP_PX = 4;

export function placeByAnchor(
  anchor: AnchorBox,
  list: { width: number; height: number },
  view: { width: number; height: number },
): Placement {
  const maxHeight = Math.max(0, view.height - 2 * EDGE_PX);
  const height = Math.min(list.height, maxHeight);
  const below = anchor.bottom + GAP_PX;
  const above = anchor.top - GAP_PX - height;
  let top: number;
  if (below + height <= view.height - EDGE_PX) top = below;
  else if (above >= EDGE_PX) top = above;
  else top = Math.max(EDGE_PX, view.height - EDGE_PX - height);
  const left = Math.max(EDGE_PX, Math.min(anchor.left, view.width - EDGE_PX - list.width));
  return { top, left, maxHeight };
}
