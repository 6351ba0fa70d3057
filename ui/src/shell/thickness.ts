export const DEFAULT_THICKNESS = 4;

// The pointer-thickness factor shared by both pages: 1 gives 0.6, 4 gives 1.0 and 10 gives 2.0.
// A thickness that is not a finite number counts as the default.
export function thickness_scale(thickness: unknown): number {
  const t = typeof thickness === 'number' && Number.isFinite(thickness) ? thickness : DEFAULT_THICKNESS;
  if (t <= 4) return 0.6 + ((t - 1) / 3) * 0.4;
  return 1 + (t - 4) / 6;
}
