import { defineConfig } from 'vitest/config';

// End-to-end suites: the built page in headless Chromium against the real agent. One file at a time: they share
// the namespace's port 4000.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.test.ts'],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 180_000,
  },
});
