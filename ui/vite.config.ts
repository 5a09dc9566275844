import { defineConfig } from 'vitest/config';

// The server embeds dist/ and serves it under /public/, so every asset URL is relative.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 900,
    reportCompressedSize: false,
  },
  worker: { format: 'es' },
  server: {
    // `npm run dev` talks to a running server on port 18123.
    proxy: { '/api': 'http://127.0.0.1:18123' },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
