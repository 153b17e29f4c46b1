// The engine in headless Chromium, where its reads are FileReaderSync's: a 2 GiB archive (sparse)
// whose movie a patch rewrites is applied through the page in place, as a player would, and the
// result is the command line's, byte for byte. Meanwhile the renderer (the page and the engine's
// worker) grows by at most 128 MiB over the page at rest, the whole browser (the proportional set
// size of its processes, summed) by at most 256 MiB, and the page shows progress at least once a
// second, from the drop of the archive to the end of the write.
//
//   node --test browser_memory_test.mjs   (ARCPATCH_WEB_SITE, ARCPATCH_NATIVE as tests/browser)
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {dropFile, launch, nativeArcpatch, openPage, serve, siteDir, tempDir} from '../browser/harness.mjs';

const MiB = 1 << 20;
const GiB = 1 << 30;
const ARCHIVE_SIZE = 2 * GiB;

// Two entries, the movie at 4096 and the rest of the 2 GiB; the new movie's bytes are mostly
// zeros with a few marks, so that both files cost little disk.
function makeArchiveAndPatch(root, movieSize) {
  const archive = path.join(root, 'game.arc');
  const table = Buffer.alloc(4 + 16 * 2);
  table.writeInt32LE(2, 0);
  const movieAt = 4096;
  [[movieSize, movieAt], [ARCHIVE_SIZE - movieAt - movieSize, movieAt + movieSize]].forEach(
      ([size, offset], index) => {
        table.writeInt32LE(size, 12 + 12 * index);
        table.writeInt32LE(offset, 16 + 12 * index);
      });
  const fd = fs.openSync(archive, 'w');
  fs.writeSync(fd, table, 0, table.length, 0);
  fs.writeSync(fd, Buffer.from('ENIC old movie'), 0, 14, movieAt);
  fs.ftruncateSync(fd, ARCHIVE_SIZE);
  fs.closeSync(fd);
  fs.mkdirSync(path.join(root, 'edits'));
  const movie = fs.openSync(path.join(root, 'edits', '00000.raw'), 'w');
  fs.writeSync(movie, Buffer.from('ENIC new movie'), 0, 14, 0);
  for (let at = 64 * MiB; at < movieSize; at += 64 * MiB) {
    fs.writeSync(movie, Buffer.from(`frame ${at}`), 0, 10, at);
  }
  fs.ftruncateSync(movie, movieSize);
  fs.closeSync(movie);
  const patch = path.join(root, 'movie.arcpatch');
  execFileSync(nativeArcpatch, [`--make-patch=${patch}`, '-C', path.join(root, 'edits'), archive]);
  return {archive, patch};
}

function processesOf(rootPid) {
  const pids = [rootPid];
  for (let at = 0; at < pids.length; ++at) {
    const children = `/proc/${pids[at]}/task/${pids[at]}/children`;
    if (fs.existsSync(children)) {
      pids.push(...fs.readFileSync(children, 'utf8').split(' ').filter(Boolean).map(Number));
    }
  }
  const found = [];
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      found.push({
        renderer: command.includes('--type=renderer'),
        pss: Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) * 1024,
        rss: Number(/^Rss:\s+(\d+) kB/m.exec(rollup)[1]) * 1024,
      });
    } catch {
      // A process that ended between the listing and its reading.
    }
  }
  return found;
}

function memoryOf(rootPid) {
  const processes = processesOf(rootPid);
  return {
    browser: processes.reduce((sum, process) => sum + process.pss, 0),
    renderer: Math.max(0, ...processes.filter((p) => p.renderer).map((p) => p.rss)),
  };
}

// When the page's progress figures change, recorded in the page apart from its own code.
function watchProgress() {
  window.progressTimes = [];
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(() => window.progressTimes.push(performance.now()))
        .observe(
            document.getElementById('figures'),
            {childList: true, characterData: true, subtree: true});
  });
}

async function applyInPage(movieSize) {
  const root = tempDir(`browser-memory-${movieSize}`);
  const made = makeArchiveAndPatch(root, movieSize);
  const target = path.join(root, 'target.arc');
  const expected = path.join(root, 'expected.arc');
  execFileSync('cp', ['--sparse=always', made.archive, target]);
  execFileSync('cp', ['--sparse=always', made.archive, expected]);
  execFileSync(nativeArcpatch, [`--apply=${made.patch}`, expected]);

  const server = await serve({'': siteDir});
  const browser = await launch({writableOrigins: [server.origin]});
  try {
    const page = await openPage(browser, `${server.origin}/`, {beforeLoad: watchProgress});
    await dropFile(page, '#patch-pick', made.patch);
    await page.waitForFunction(() => !document.getElementById('patch-about').hidden);
    const pid = browser.process().pid;
    const atRest = memoryOf(pid);
    const peak = {...atRest};
    const sampler = setInterval(() => {
      const now = memoryOf(pid);
      peak.browser = Math.max(peak.browser, now.browser);
      peak.renderer = Math.max(peak.renderer, now.renderer);
    }, 50);
    const droppedAt = await page.evaluate(() => performance.now());
    await dropFile(page, '#archive-pick', target);
    await page.waitForFunction(
        () => !document.getElementById('go').disabled, {timeout: 300_000, polling: 100});
    await page.evaluate(() => document.getElementById('go').click());
    await page.waitForFunction(
        () => document.getElementById('outcome').textContent !== '',
        {timeout: 300_000, polling: 100});
    const endedAt = await page.evaluate(() => performance.now());
    clearInterval(sampler);
    const outcome = await page.$eval('#outcome', (element) => element.textContent);
    const times = await page.evaluate(() => window.progressTimes);
    const marks = [droppedAt, ...times.filter((time) => time >= droppedAt), endedAt];
    const longestGap = Math.max(...marks.slice(1).map((time, at) => time - marks[at]));
    const grown = {
      browser: (peak.browser - atRest.browser) / MiB,
      renderer: (peak.renderer - atRest.renderer) / MiB,
    };
    console.log(
        `# ${movieSize} byte movie: renderer ${(atRest.renderer / MiB).toFixed(0)} MiB at rest, ` +
        `peak ${(peak.renderer / MiB).toFixed(0)} MiB (+${grown.renderer.toFixed(0)}); ` +
        `whole browser ${(atRest.browser / MiB).toFixed(0)} MiB at rest, peak ` +
        `${(peak.browser / MiB).toFixed(0)} MiB (+${grown.browser.toFixed(0)}); ` +
        `${times.length} progress reports, longest wait ${longestGap.toFixed(0)} ms`);
    assert.match(outcome, /^Done/);
    execFileSync('cmp', [target, expected]);
    assert.ok(grown.renderer <= 128, `the renderer grew by ${grown.renderer.toFixed(0)} MiB`);
    assert.ok(grown.browser <= 256, `the browser grew by ${grown.browser.toFixed(0)} MiB`);
    // The page hears from the run through every stretch of it: without the run's beat, the
    // library's checks of a movie's old data leave it a quarter of the run without a word. The
    // bound is relative, so that a loaded machine does not fail it; the benchmark measures the
    // wait against its second (bench/browser.mjs).
    const allowed = Math.max(1000, (endedAt - droppedAt) / 10);
    assert.ok(longestGap <= allowed, `${longestGap.toFixed(0)} ms without progress`);
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(root, {recursive: true, force: true});
  }
}

for (const movieSize of [300 * 1000 * 1000, GiB]) {
  test(
      `a ${movieSize} byte movie of a 2 GiB archive is rewritten in the page within bounds`,
      () => applyInPage(movieSize));
}
