// The page's apply in headless chromium against the command line's --apply: the translation
// scenario (bench/translation.py makes it), timed from the archive's drop to done (the run that
// shows the verdicts, then the click's write) and with the browser's peak
// memory; then a 2 GiB archive whose 1 GiB movie a patch rewrites, with the longest wait between
// two progress reports. Needs the default and web presets built and npm ci in tests/browser.
//
//   node bench/browser.mjs [--runs N] [--dir DIR] [--skip-translation] [--skip-large]

import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {performance} from 'node:perf_hooks';
import {parseArgs} from 'node:util';

import {dropFile, launch, nativeArcpatch, openPage, serve, siteDir, sourceDir,} from '../tests/browser/harness.mjs';

const MIB = 1 << 20;
const GIB = 1 << 30;
const TARGET_RATIO = 3;

const {values: options} = parseArgs({
  options: {
    runs: {type: 'string', default: '3'},
    dir: {type: 'string'},
    'skip-large': {type: 'boolean', default: false},
    'skip-translation': {type: 'boolean', default: false},
  },
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function freshCopy(from, to) {
  fs.rmSync(to, {force: true});
  for (const left of fs.readdirSync(path.dirname(to))
           .filter((name) => name.startsWith(`${path.basename(to)}.`))) {
    fs.rmSync(path.join(path.dirname(to), left), {force: true});
  }
  fs.copyFileSync(from, to);
  execFileSync('sync');
}

function makeTranslation(root) {
  const script = `import sys; from pathlib import Path; sys.path.insert(0, ${
      JSON.stringify(path.join(sourceDir, 'bench'))});
import translation; translation.make(Path(${JSON.stringify(root)}), 17)`;
  execFileSync('python3', ['-c', script]);
  const patch = path.join(root, 'edits.arcpatch');
  execFileSync(
      nativeArcpatch,
      [`--make-patch=${patch}`, '-C', path.join(root, 'edits'), path.join(root, 'before.arc')]);
  return {archive: path.join(root, 'before.arc'), patch};
}

// A 2 GiB archive of a 1 GiB movie and 1 GiB of other data, both sparse, and a patch that
// rewrites the movie: little to make on the disk, all of it to read and write.
function makeLarge(root) {
  const archive = path.join(root, 'large.arc');
  const head = Buffer.alloc(4 + 16 * 2);
  head.writeInt32LE(2, 0);
  const start = 4096;
  [[GIB, start], [GIB - start, start + GIB]].forEach(([size, offset], index) => {
    head.writeInt32LE(size, 4 + 8 + 12 * index);
    head.writeInt32LE(offset, 4 + 8 + 12 * index + 4);
  });
  const fd = fs.openSync(archive, 'w');
  fs.writeSync(fd, head, 0, head.length, 0);
  fs.writeSync(fd, Buffer.from('ENIC old movie'), 0, 14, start);
  fs.ftruncateSync(fd, 2 * GIB);
  fs.closeSync(fd);
  const edits = path.join(root, 'large-edits');
  fs.mkdirSync(edits);
  const movie = path.join(edits, '00000.raw');
  const out = fs.openSync(movie, 'w');
  fs.writeSync(out, Buffer.from('ENIC new movie'), 0, 14, 0);
  for (let at = 64 * MIB; at < GIB; at += 64 * MIB)
    fs.writeSync(out, Buffer.from(`frame ${at}`), 0, 10, at);
  fs.ftruncateSync(out, GIB);
  fs.closeSync(out);
  const patch = path.join(root, 'large.arcpatch');
  execFileSync(nativeArcpatch, [`--make-patch=${patch}`, '-C', edits, archive]);
  return {archive, patch};
}

function cliApplySeconds(made, target) {
  freshCopy(made.archive, target);
  const start = performance.now();
  execFileSync(nativeArcpatch, [`--apply=${made.patch}`, target]);
  return (performance.now() - start) / 1000;
}

// The proportional set size of every process of the browser, summed, so that pages shared
// between them count once.
function browserMemory(rootPid) {
  const pids = [rootPid];
  for (let at = 0; at < pids.length; at += 1) {
    const children = `/proc/${pids[at]}/task/${pids[at]}/children`;
    if (fs.existsSync(children))
      pids.push(...fs.readFileSync(children, 'utf8').split(' ').filter(Boolean).map(Number));
  }
  let kib = 0;
  for (const pid of pids) {
    const rollup = `/proc/${pid}/smaps_rollup`;
    const match =
        fs.existsSync(rollup) && /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(rollup, 'utf8'));
    if (match) kib += Number(match[1]);
  }
  return kib * 1024;
}

function sampleMemory(rootPid) {
  let peak = 0;
  const timer = setInterval(() => {
    peak = Math.max(peak, browserMemory(rootPid));
  }, 50);
  return () => {
    clearInterval(timer);
    return Math.max(peak, browserMemory(rootPid));
  };
}

// Records when the page's progress figures change, apart from the page's code.
function watchProgress() {
  window.progressTimes = [];
  document.addEventListener('DOMContentLoaded', () => {
    const figures = document.getElementById('figures');
    const phase = document.getElementById('phase');
    new MutationObserver(() => window.progressTimes.push([
      performance.now(), phase.textContent
    ])).observe(figures, {childList: true, characterData: true, subtree: true});
  });
}

async function browserApply(browser, origin, made, target) {
  freshCopy(made.archive, target);
  const page = await openPage(browser, `${origin}/`, {beforeLoad: watchProgress});
  await dropFile(page, '#patch-pick', made.patch);
  await page.waitForFunction(() => !document.getElementById('patch-about').hidden);
  const stopSampling = sampleMemory(browser.process().pid);
  const start = performance.now();
  const droppedAt = await page.evaluate(() => performance.now());
  await dropFile(page, '#archive-pick', target);
  await page.waitForFunction(() => !document.getElementById('go').disabled, {timeout: 1_800_000});
  const staged = (performance.now() - start) / 1000;
  await page.evaluate(() => document.getElementById('go').click());
  await page.waitForFunction(
      () => document.getElementById('outcome').textContent !== '', {timeout: 1_800_000});
  const seconds = (performance.now() - start) / 1000;
  const peak = stopSampling();
  const outcome = await page.$eval('#outcome', (element) => element.textContent);
  const times = await page.evaluate(() => window.progressTimes);
  await page.close();
  if (!outcome.startsWith('Done')) throw new Error(outcome);
  const marks = [[droppedAt, 'the drop'], ...times.filter(([time]) => time >= droppedAt)];
  const waits = marks.slice(1).map(
      ([time, phase], at) => [(time - marks[at][0]) / 1000, `${marks[at][1]} → ${phase}`]);
  const [longestWait, longestWaitIn] =
      waits.reduce((longest, wait) => (wait[0] > longest[0] ? wait : longest));
  return {seconds, staged, peak, longestWait, longestWaitIn, reports: marks.length - 1};
}

async function measure(browser, origin, made, runs) {
  const target = path.join(path.dirname(made.archive), 'target.arc');
  const expected = path.join(path.dirname(made.archive), 'expected.arc');
  freshCopy(made.archive, expected);
  execFileSync(nativeArcpatch, [`--apply=${made.patch}`, expected]);
  const cli = [];
  const page = [];
  for (let turn = 0; turn < runs; turn += 1) {
    cli.push(cliApplySeconds(made, target));
    page.push(await browserApply(browser, origin, made, target));
    execFileSync('cmp', ['--silent', target, expected]);
  }
  return {
    cli: median(cli),
    ...page.reduce((worst, run) => (run.longestWait > worst.longestWait ? run : worst), page[0]),
    page: median(page.map((run) => run.seconds)),
    staged: median(page.map((run) => run.staged)),
    peak: Math.max(...page.map((run) => run.peak)),
    reports: median(page.map((run) => run.reports))
  };
}

function report(name, size, figures) {
  const ratio = figures.page / figures.cli;
  console.log(
      `${name} (${(size / MIB).toFixed(1)} MiB): --apply ${figures.cli.toFixed(3)} s, the page ${
          figures.page.toFixed(3)} s, ` +
      `(the run ${figures.staged.toFixed(3)} s, the write ${
          (figures.page - figures.staged).toFixed(3)} s), ratio ${ratio.toFixed(2)} (target ≤ ${
          TARGET_RATIO}); browser peak ${(figures.peak / MIB).toFixed(0)} MiB; ` +
      `${figures.reports} progress reports, longest wait ${figures.longestWait.toFixed(2)} s (${
          figures.longestWaitIn})`);
}

async function main() {
  const root =
      fs.mkdtempSync(path.join(options.dir ?? fs.realpathSync('/tmp'), 'arcpatch-browser-bench-'));
  const server = await serve({'': siteDir});
  const browser = await launch({writableOrigins: [server.origin]});
  try {
    const idle = browserMemory(browser.process().pid);
    console.log(`${new Date().toISOString()}, chromium ${await browser.version()}, idle browser ${
        (idle / MIB).toFixed(0)} MiB`);
    if (!options['skip-translation']) {
      const translation = makeTranslation(fs.mkdtempSync(path.join(root, 'translation-')));
      report(
          'translation', fs.statSync(translation.archive).size,
          await measure(browser, server.origin, translation, Number(options.runs)));
    }
    if (!options['skip-large']) {
      const large = makeLarge(fs.mkdtempSync(path.join(root, 'large-')));
      report(
          '2 GiB archive, 1 GiB movie', fs.statSync(large.archive).size,
          await measure(browser, server.origin, large, 1));
    }
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(root, {recursive: true, force: true});
  }
}

await main();
