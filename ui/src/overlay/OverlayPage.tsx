import { signal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { invoke, listen, type UnlistenFn } from '../shell';
import { OverlayRenderer } from './renderer';
import { DEFAULT_THEME, themeFromPayload, type OverlayTheme, type OverlayUpdate, type Theme } from './types';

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
      listen<OverlayUpdate>('overlay:update', (e) => renderer.onUpdate(e.payload)),
      listen<OverlayTheme>('overlay:theme', (e) => {
        overlayTheme.value = themeFromPayload(e.payload);
      }),
    ];
    return () => {
      stopTheme();
      for (const pending of unlisteners) pending.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  return <canvas ref={canvasRef} class="overlay-canvas" />;
}
