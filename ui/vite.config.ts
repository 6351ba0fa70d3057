import { resolve } from 'node:path';

const here = import.meta.dirname;
import { defineConfig } from 'vite';

// Two pages share one chunk: the component runtime, the shell's page interface, the font faces and
// the pointer-thickness factor, built as "overlay-weight" (script and font styles). The native shell
// embeds everything under dist/ at build time.
export default defineConfig({
  root: here,
  base: '/',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: resolve(here, 'dist'),
    emptyOutDir: true,
    target: 'safari16',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(here, 'index.html'),
        overlay: resolve(here, 'overlay.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        manualChunks(id: string) {
          if (id.includes('/node_modules/preact/') || id.includes('/node_modules/@preact/') ||
              id.includes('/node_modules/@fontsource-variable/') || id.includes('/src/shell/')) {
            return 'overlay-weight';
          }
          return undefined;
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    // The suite runs beside the C++ tests; on a busy machine a table of checks over the whole
    // catalogue outlasts the default five seconds.
    testTimeout: 30_000,
  },
});
