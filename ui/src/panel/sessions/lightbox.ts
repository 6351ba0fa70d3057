import type { ChatEntry, Panel } from '../state';

export interface Frame {
  x: number;
  y: number;
  width: number;
  height: number;
}

const MAX_WIDTH = 1560;
const MAX_HEIGHT = 800;

// The enlarged panel: at most 90 % of the monitor and 1560×800 logical pixels, centred on it.
export function lightboxFrame(monitor: Frame, scale: number): Frame {
  const width = Math.round(Math.min(monitor.width * 0.9, MAX_WIDTH * scale));
  const height = Math.round(Math.min(monitor.height * 0.9, MAX_HEIGHT * scale));
  return {
    width,
    height,
    x: Math.round(monitor.x + (monitor.width - width) / 2),
    y: Math.round(monitor.y + (monitor.height - height) / 2),
  };
}

const quietly = async (step: () => Promise<unknown>) => {
  try {
    await step();
  } catch {
    // The lightbox works at whatever size the window has.
  }
};

async function pictureOf(panel: Panel, entry: ChatEntry): Promise<string | null> {
  try {
    if (entry.inlineFrame) return entry.inlineFrame;
    if (entry.storedFrame) {
      return await panel.backend.invoke<string | null>('session_frame', { ...entry.storedFrame, thumb: false });
    }
    return await panel.backend.invoke<string | null>('get_chat_full_screenshot', { requestId: entry.thumb?.requestId ?? null });
  } catch {
    return null;
  }
}

async function monitorFrame(panel: Panel): Promise<{ frame: Frame; scale: number }> {
  const monitor = await panel.backend.window.currentMonitor().catch(() => null);
  const scale = monitor?.scaleFactor || panel.backend.devicePixelRatio() || 1;
  if (monitor) return { frame: { ...monitor.position, ...monitor.size }, scale };
  const screen = panel.backend.availableScreen();
  return { frame: { x: 0, y: 0, width: screen.width * scale, height: screen.height * scale }, scale };
}

export async function openLightbox(panel: Panel, entry: ChatEntry): Promise<void> {
  const l = panel.sessions;
  l.lightboxPicture.value = null;
  const picture = await pictureOf(panel, entry);
  if (!picture) return;
  const w = panel.backend.window;
  if (!l.lightboxVisible.value) {
    try {
      const [size, position] = await Promise.all([w.outerSize(), w.outerPosition()]);
      l.savedFrame = { ...size, ...position };
    } catch {
      l.savedFrame = null;
    }
  }
  const { frame, scale } = await monitorFrame(panel);
  const target = lightboxFrame(frame, scale);
  await quietly(() => w.setPhysicalSize(target.width, target.height));
  await quietly(() => w.setPhysicalPosition(target.x, target.y));
  l.lightboxPicture.value = picture;
  l.lightboxVisible.value = true;
}

export async function closeLightbox(panel: Panel): Promise<void> {
  const l = panel.sessions;
  l.lightboxVisible.value = false;
  l.lightboxPicture.value = null;
  const saved = l.savedFrame;
  l.savedFrame = null;
  if (!saved) return;
  await quietly(() => panel.backend.window.setPhysicalSize(saved.width, saved.height));
  await quietly(() => panel.backend.window.setPhysicalPosition(saved.x, saved.y));
}
