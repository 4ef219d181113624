import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';

// The desktop program embeds dist/ and serves it from its own origin, so the asset
// names are fixed in form: /assets/index-<8 letters and digits>.js and .css.
export default defineConfig({
  plugins: [tailwindcss()],
  server: { port: 1421, strictPort: true },
  preview: { port: 1421, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One script and no dynamic imports: nothing to preload, so no polyfill watching the DOM.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        hashCharacters: 'base36',
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
});
