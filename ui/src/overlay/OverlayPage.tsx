import { signal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { invoke, listen, type UnlistenFn } from '../shell';
import { OverlayRenderer } from './renderer';
import { DEFAULT_THEME, readOverlayUpdate, themeFromPayload, type Theme } from './types';

export const overlayTheme = signal<Theme>(DEFAULT_THEME);

// The overlay page: one full-window canvas that draws what "overlay:update" says, in the look that
// "overlay:theme" sets. It has no controls and takes no input.
export function OverlayPage() {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const renderer = new OverlayRenderer({
      canvas,
      requestFrame: (callback) => requestAnimationFrame(() => callback()),
      cancelFrame: (handle) => cancelAnimationFrame(handle),
      now: () => performance.now(),
      devicePixelRatio: () => window.devicePixelRatio,
    });
    renderer.setTheme(overlayTheme.value);
    const stopTheme = overlayTheme.subscribe((theme) => renderer.setTheme(theme));

    // The backend shows this window only after this call, so a page that failed to load never
    // covers the screen.
    invoke('overlay_script_alive').catch(() => {});
    const unlisteners: Array<Promise<UnlistenFn>> = [
      listen<unknown>('overlay:update', (e) => {
        const update = readOverlayUpdate(e.payload);
        if (update) renderer.onUpdate(update);
        else console.warn('overlay:update ignored: not an overlay update', e.payload);
      }),
      listen<unknown>('overlay:theme', (e) => {
        const theme = themeFromPayload(e.payload);
        if (theme) overlayTheme.value = theme;
        else console.warn('overlay:theme ignored: not a theme', e.payload);
      }),
    ];
    return () => {
      stopTheme();
      for (const pending of unlisteners) pending.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  return <canvas ref={canvasRef} class="overlay-canvas" />;
}
