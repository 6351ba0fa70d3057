// Where a list opened from a control stands when it opens over a dialog: beside the control, never
// over it, so that the user still sees what the list belongs to and what it holds now. Under the
// control when it fits there whole, else over it; when it fits whole on neither side, on the roomier
// one with its own scroll; only a window with too little room on both sides has it stand over the
// control, as low as the window lets it. Never past the window's edges, whatever its size.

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
// The least height a list beside its control shows: about four rows, enough to read as a list that
// scrolls for the rest.
export const LEAST_BESIDE_PX = 120;

export function placeByAnchor(
  anchor: AnchorBox,
  list: { width: number; height: number },
  view: { width: number; height: number },
): Placement {
  const left = Math.max(EDGE_PX, Math.min(anchor.left, view.width - EDGE_PX - list.width));
  const under = anchor.bottom + GAP_PX;
  const roomUnder = Math.max(0, view.height - EDGE_PX - under);
  const roomOver = Math.max(0, anchor.top - GAP_PX - EDGE_PX);
  const least = Math.min(list.height, LEAST_BESIDE_PX);
  if (list.height <= roomUnder || (roomUnder >= roomOver && roomUnder >= least)) {
    return { top: under, left, maxHeight: roomUnder };
  }
  if (roomOver >= least) {
    const height = Math.min(list.height, roomOver);
    return { top: anchor.top - GAP_PX - height, left, maxHeight: roomOver };
  }
  const maxHeight = Math.max(0, view.height - 2 * EDGE_PX);
  const height = Math.min(list.height, maxHeight);
  return { top: Math.max(EDGE_PX, view.height - EDGE_PX - height), left, maxHeight };
}
