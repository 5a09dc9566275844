import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// End-to-end tests: the real server and Debian's Chromium, one test at a time. The tests live
// in tests/ui and take their packages from this folder's node_modules.
export default defineConfig({
  resolve: {
    alias: {
      'playwright-core': here('./node_modules/playwright-core/index.mjs'),
    },
  },
  test: {
    dir: here('../tests/ui'),
    include: ['**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 240_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
