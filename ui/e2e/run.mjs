#!/usr/bin/env node
// Runs the end-to-end suites, each file in a private network namespace of its own, so that every file's real agent
// can own port 4000 and the files (and a running Morvane) never meet; several files run at once.
//
//   node e2e/run.mjs [file filters] [vitest arguments]
//
// A filter picks the files whose name contains it; the first argument that starts with "-" ends the filters. The
// vitest arguments go to every file's run, except --outputFile=x (with --reporter=junit): the runner writes there
// one junit report of all the files, and screenshots go beside it. MORVANE_E2E_JOBS sets how many files run at once
// (half the processors by default: each file runs a browser or a window, the agent and the tools). The page the
// Chromium files serve is the shipped one: `npm run build` makes ui/out first, as the program embeds it.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const here = path.dirname(self);
const uiDir = path.resolve(here, '..');
const vitest = path.join(uiDir, 'node_modules', 'vitest', 'vitest.mjs');

/** Inside a file's namespace: bring up its loopback, then run vitest on that one file. */
function runOne(file, args) {
  const up = spawnSync('ip', ['link', 'set', 'lo', 'up'], { stdio: 'inherit' });
  if (up.status !== 0) {
    console.error('cannot bring up the loopback interface in the namespace');
    process.exit(1);
  }
  const run = spawn(process.execPath, [vitest, 'run', '--config', 'vitest.e2e.config.ts', file, ...args], {
    cwd: uiDir,
    stdio: 'inherit',
  });
  forwardSignals([run]);
  run.once('close', (code) => process.exit(code ?? 1));
}

/** An interrupted run ends what it started (vitest then closes its browser, program and servers). */
function forwardSignals(children) {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => {
      for (const child of children) if (child.pid && child.pid > 1) child.kill(signal);
    });
  }
}

if (process.env.MORVANE_E2E_NETNS === '1') {
  runOne(process.argv[2], process.argv.slice(3));
} else {
  await runAll();
}

/** Every chosen file, each in a namespace of its own, `jobs` at a time; one junit report of them all. */
async function runAll() {
  const given = process.argv.slice(2);
  const firstOption = given.findIndex((a) => a.startsWith('-'));
  const filters = firstOption < 0 ? given : given.slice(0, firstOption);
  const passed = firstOption < 0 ? [] : given.slice(firstOption);
  const outputFile = passed.find((a) => a.startsWith('--outputFile='))?.slice('--outputFile='.length);
  const vitestArgs = passed.filter((a) => !a.startsWith('--outputFile=') && !a.startsWith('--reporter='));
  const reporters = passed.filter((a) => a.startsWith('--reporter='));
  const junitFile = outputFile ? path.resolve(process.cwd(), outputFile) : undefined;

  const files = readdirSync(here)
    .filter((f) => f.endsWith('.e2e.test.ts') && (filters.length === 0 || filters.some((w) => f.includes(w))))
    .sort()
    .map((f) => `e2e/${f}`);
  if (files.length === 0) {
    console.error(`no end-to-end file matches ${filters.join(', ')}`);
    process.exit(1);
  }
  const built = spawnSync('npm', ['run', '--silent', 'build'], { cwd: uiDir, stdio: 'inherit' });
  if (built.status !== 0) {
    console.error('npm run build failed: the suites need the shipped page in ui/out');
    process.exit(1);
  }
  const jobs = Math.max(1, Number(process.env.MORVANE_E2E_JOBS) || Math.floor(os.availableParallelism() / 2));
  const reports = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-reports-'));
  const asRoot = process.getuid?.() === 0;
  const children = new Set();

  /** One file in its own namespace; its output is kept and printed whole when it ends, so files do not interleave. */
  function start(file, index) {
    const report = path.join(reports, `${index}.xml`);
    const args = junitFile
      ? ['--reporter=default', '--reporter=junit', `--outputFile.junit=${report}`, ...vitestArgs]
      : [...reporters, ...vitestArgs];
    const env = { ...process.env, MORVANE_E2E_NETNS: '1' };
    // Screenshots go beside the junit file when one is asked for.
    if (junitFile) env.MORVANE_E2E_ARTIFACTS = path.dirname(junitFile);
    const started = Date.now();
    const child = spawn('unshare', [...(asRoot ? ['-n'] : ['-r', '-n']), process.execPath, self, file, ...args], {
      cwd: uiDir,
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    children.add(child);
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    return new Promise((resolve) => {
      const end = (status, error) => {
        if (!children.delete(child)) return;
        const seconds = ((Date.now() - started) / 1000).toFixed(1);
        const ok = status === 0;
        process.stdout.write(`\n=== ${file}: ${ok ? 'passed' : 'FAILED'} in ${seconds} s\n${output}`);
        if (error) console.error(`cannot create a network namespace: ${error.message}`);
        resolve({ file, ok, report, seconds, output });
      };
      child.once('error', (err) => end(1, err));
      child.once('close', (code, signal) => end(signal ? 1 : code));
    });
  }

  forwardSignals(children);

  const startedAt = Date.now();
  const queue = files.map((file, index) => ({ file, index }));
  const results = [];
  await Promise.all(
    Array.from({ length: Math.min(jobs, queue.length) }, async () => {
      for (let next = queue.shift(); next; next = queue.shift()) results.push(await start(next.file, next.index));
    }),
  );

  if (junitFile) {
    mkdirSync(path.dirname(junitFile), { recursive: true });
    writeFileSync(junitFile, mergeJunit(results, (Date.now() - startedAt) / 1000));
  }
  rmSync(reports, { recursive: true, force: true });
  const failed = results.filter((r) => !r.ok).map((r) => r.file);
  console.log(
    `\n${files.length - failed.length} of ${files.length} end-to-end files passed in ` +
      `${((Date.now() - startedAt) / 1000).toFixed(1)} s, ${jobs} at a time` +
      (failed.length ? `; failed: ${failed.join(', ')}` : ''),
  );
  process.exit(failed.length ? 1 : 0);
}

/**
 * One junit document of every file's suites. A file that wrote no report (it could not start, or crashed) counts
 * as one failed case carrying the end of its output.
 */
function mergeJunit(done, totalSeconds) {
  // XML 1.0 has no place for the terminal's control characters (colours) that a run's output may hold.
  const escape = (text) =>
    text
      .replace(/[\x00-\x08\x0b\x0c\x0e-\x1f]/g, '')
      .replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);
  let tests = 0;
  let failures = 0;
  let errors = 0;
  const suites = [];
  for (const r of done.sort((a, b) => a.file.localeCompare(b.file))) {
    let xml = '';
    try {
      xml = readFileSync(r.report, 'utf8');
    } catch {
      // no report: counted below
    }
    const head = /<testsuites\b([^>]*)>/.exec(xml);
    const body = head ? xml.slice(head.index + head[0].length, xml.lastIndexOf('</testsuites>')) : '';
    if (!head || (!r.ok && !/<(failure|error)\b/.test(body))) {
      tests += 1;
      errors += 1;
      suites.push(
        `<testsuite name="${escape(r.file)}" tests="1" failures="0" errors="1" skipped="0" time="${r.seconds}">\n` +
          `<testcase classname="${escape(r.file)}" name="the file's run" time="${r.seconds}">\n` +
          `<error message="the file's run failed">${escape(r.output.slice(-4000))}</error>\n</testcase>\n</testsuite>`,
      );
    }
    if (!head) continue;
    const count = (name) => Number(new RegExp(`\\b${name}="(\\d+)"`).exec(head[1])?.[1] ?? 0);
    tests += count('tests');
    failures += count('failures');
    errors += count('errors');
    suites.push(body.trim());
  }
  return (
    `<?xml version="1.0" encoding="UTF-8" ?>\n` +
    `<testsuites name="vitest tests" tests="${tests}" failures="${failures}" errors="${errors}" time="${totalSeconds.toFixed(3)}">\n` +
    `${suites.join('\n')}\n</testsuites>\n`
  );
}
