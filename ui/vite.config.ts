import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The product version lives in the repository's VERSION file, shared with the back end.
const version = readFileSync(fileURLToPath(new URL('../VERSION', import.meta.url)), 'utf8').trim();

// The build emits exactly: index.html, assets/index.js, assets/index.css and the
// three pictures of public/ (mark.png, favicon-32.png, apple-touch.png). The desktop
// shell embeds these files and serves them with its content security policy, so the
// page must carry no inline script and load nothing from elsewhere.
// Same-origin files need no CORS mode; the shell's own scheme serves them all.
const sameOriginAssets: Plugin = {
  name: 'corvanta-same-origin-assets',
  enforce: 'post',
  transformIndexHtml: (html) => html.replace(/ crossorigin(?=[\s>])/g, ''),
};

export default defineConfig({
  base: '/',
  plugins: [react(), sameOriginAssets],
  define: {
    __APP_VERSION__: JSON.stringify(version),
  },
  server: { port: 1420, strictPort: true },
  preview: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: 'es2022',
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/index-[name].js',
        assetFileNames: (info) =>
          info.names.some((name) => name.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
      },
    },
  },
});
