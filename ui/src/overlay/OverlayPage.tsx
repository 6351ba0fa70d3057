import { signal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { emitTo, invoke, listen, type UnlistenFn } from '../shell';
import { captionFont } from './caption';
import { DelayedFrames } from './frames';
import { OverlayRenderer } from './renderer';
import { DEFAULT_THEME, readOverlayUpdate, themeFromPayload, type Theme } from './types';

// How long a page that starts waits for the panel's working look (which may hold a caption toggle
// not saved yet) before it draws in the look the user saved. A panel that runs answers at once; one
// that is starting again with this page sends the saved look itself, the same as the one waited with.
export const LOOK_WAIT_MS = 1500;

// None until the page is told a look: nothing is drawn before.
export const overlayTheme = signal<Theme | null>(null);

// The overlay page: draws what "overlay:update" says, in the look that "overlay:theme" sets, on
// canvases that each cover only what they draw. It has no controls and takes no input.
export function OverlayPage() {
  const flashRef = useRef<HTMLCanvasElement>(null);
  const captionRef = useRef<HTMLCanvasElement>(null);
  const marksRef = useRef<HTMLCanvasElement>(null);
  const tagRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const [flash, caption, marks, tag] = [flashRef.current, captionRef.current, marksRef.current, tagRef.current];
    if (!flash || !caption || !marks || !tag) return;
    const frames = new DelayedFrames();
    const renderer = new OverlayRenderer({
      canvases: { flash, caption, marks, tag },
      viewportSize: () => [window.innerWidth, window.innerHeight],
      requestFrame: (callback, delayMs) => frames.request(callback, delayMs),
      cancelFrame: (handle) => frames.cancel(handle),
      now: () => performance.now(),
      devicePixelRatio: () => window.devicePixelRatio,
    });
    const stopTheme = overlayTheme.subscribe((theme) => {
      if (theme) renderer.setTheme(theme);
    });
    // The caption is drawn once per update: one drawn before the page's font arrived is drawn again.
    const onFonts = () => renderer.fontsChanged();
    document.fonts?.addEventListener('loadingdone', onFonts);
    // The font is fetched now rather than when the first caption asks for it: a caption drawn in a
    // fallback font meanwhile would be laid out again, at another size, once the font came. That
    // happens when the load is done: WebKit does not always send "loadingdone" for a load that was
    // under way when the caption was drawn, and a caption shown alone would keep the fallback font.
    document.fonts?.load(captionFont(1), 'Aa1').then(onFonts, () => {});
    const onResize = () => renderer.viewportChanged();
    window.addEventListener('resize', onResize);

    // The backend shows this window only after this call, so a page that failed to load never
    // covers the screen. It answers with the look the user saved.
    const saved = invoke<unknown>('overlay_script_alive').catch(() => null);
    const fallback = setTimeout(() => {
      saved.then((look) => {
        overlayTheme.value ??= themeFromPayload(look) ?? DEFAULT_THEME;
      });
    }, LOOK_WAIT_MS);
    const updateListener = listen<unknown>('overlay:update', (e) => {
      const update = readOverlayUpdate(e.payload);
      if (update) renderer.onUpdate(update);
      else console.warn('overlay:update ignored: not an overlay update', e.payload);
    });
    const themeListener = listen<unknown>('overlay:theme', (e) => {
      const theme = themeFromPayload(e.payload);
      if (theme) overlayTheme.value = theme;
      else console.warn('overlay:theme ignored: not a theme', e.payload);
    });
    const unlisteners: Array<Promise<UnlistenFn>> = [updateListener, themeListener];
    // A page that starts again (its web process died, or it was loaded again) is not told the look
    // unless it asks: it asks the panel once it can hear the answer.
    themeListener.then(() => emitTo('panel', 'overlay:theme_wanted')).catch(() => {});
    return () => {
      clearTimeout(fallback);
      stopTheme();
      document.fonts?.removeEventListener('loadingdone', onFonts);
      window.removeEventListener('resize', onResize);
      for (const pending of unlisteners) pending.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  return (
    <>
      <canvas ref={flashRef} class="overlay-canvas" />
      <canvas ref={captionRef} class="overlay-canvas" />
      <canvas ref={marksRef} class="overlay-canvas" />
      <canvas ref={tagRef} class="overlay-canvas overlay-tag" />
    </>
  );
}
