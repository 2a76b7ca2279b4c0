import { defineConfig } from 'vitest/config';

// End-to-end suites: the built page in headless Chromium against the real agent. e2e/run.mjs gives each file a
// network namespace and a vitest run of its own; within a run, one file at a time, as they all want port 4000.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.test.ts'],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 180_000,
  },
});
