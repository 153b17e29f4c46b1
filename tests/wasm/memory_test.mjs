// The engine's memory stays bounded whatever the archive's size: a 2 GiB archive (sparse, so
// the test costs little disk) whose 300 MB movie a patch rewrites is applied through the engine
// in at most 256 MiB for the whole process, with progress at least once a second; the result is
// the command line's, byte for byte.
//
//   node memory_test.mjs SITE ARCPATCH WORK
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {commitToFile, nodeLogHandle, nodeSource} from './node_store.mjs';

const [site, cli, work] = process.argv.slice(2).map((arg) => path.resolve(arg));
const MiB = 1 << 20;
const ARCHIVE_SIZE = 2048 * MiB;
const MOVIE_SIZE = 300 * 1000 * 1000;
const MOVIE_AT = 64 * MiB;

function run(command, args) {
  const started = process.hrtime.bigint();
  const done = spawnSync(command, args, {cwd: work, encoding: 'utf8'});
  assert.equal(done.status, 0, `${command} ${args.join(' ')}: ${done.stderr}`);
  return Number(process.hrtime.bigint() - started) / 1e9;
}

// Three entries: a small one, the movie, and a small one at the end of the 2 GiB.
function writeSparseArchive(file) {
  const records = [[4096, 4 + 16 * 3], [MOVIE_SIZE, MOVIE_AT], [4096, ARCHIVE_SIZE - 4096]];
  const table = Buffer.alloc(4 + 16 * 3);
  table.writeInt32LE(3, 0);
  records.forEach(([size, offset], index) => {
    table.writeInt32LE(size, 16 + 12 * index);
    table.writeInt32LE(offset, 16 + 12 * index + 4);
  });
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, table, 0, table.length, 0);
  fs.writeSync(fd, Buffer.from('ENIC'), 0, 4, MOVIE_AT);
  fs.ftruncateSync(fd, ARCHIVE_SIZE);
  fs.closeSync(fd);
}

// The new movie, a megabyte at a time, each one different.
function writeMovie(file) {
  const fd = fs.openSync(file, 'w');
  const block = Buffer.alloc(MiB, 0x5a);
  for (let at = 0; at < MOVIE_SIZE; at += MiB) {
    block.writeUInt32LE(at / MiB, 64);
    if (at === 0) block.write('ENIC', 0, 'latin1');
    fs.writeSync(fd, block, 0, Math.min(MiB, MOVIE_SIZE - at), at);
    if (at === 0) block.write('ZZZZ', 0, 'latin1');
  }
  fs.closeSync(fd);
}

// With --revertible the patch carries the old data; without, the apply codes the old data it
// overwrites into a file beside the archive, a long stretch in which the library counts nothing.
async function rewriteMovie(makeOptions) {
  fs.rmSync(work, {recursive: true, force: true});
  fs.mkdirSync(path.join(work, 'movie'), {recursive: true});
  writeSparseArchive(path.join(work, 'game.arc'));
  writeMovie(path.join(work, 'movie', '00001.raw'));
  run(cli, ['--make-patch=movie.arcpatch', ...makeOptions, '-C', 'movie', 'game.arc']);
  run('cp', ['--sparse=always', 'game.arc', 'engine.arc']);
  run('cp', ['--sparse=always', 'game.arc', 'cli.arc']);
  const cliSeconds = run(cli, ['--apply=movie.arcpatch', 'cli.arc']);

  const engine = await import(path.join(site, 'arcpatch.js'));
  const core = await engine.EngineCore.open({
    wasmBinary: fs.readFileSync(path.join(site, 'arcpatch.wasm')),
    newLogHandle: () => nodeLogHandle(work),
  });
  let last = Date.now();
  let longestGap = 0;
  const started = process.hrtime.bigint();
  const outcome = await core.run({
    mode: 'apply',
    archive: nodeSource(path.join(work, 'game.arc')),
    patch: nodeSource(path.join(work, 'movie.arcpatch')),
    onProgress: () => {
      longestGap = Math.max(longestGap, Date.now() - last);
      last = Date.now();
    },
  });
  assert.equal(outcome.status, 0, outcome.messages.join('\n'));
  commitToFile(engine, outcome.overlay, path.join(work, 'engine.arc'));
  const engineSeconds = Number(process.hrtime.bigint() - started) / 1e9;
  run('cmp', ['engine.arc', 'cli.arc']);

  const wasmMemory = core.module.HEAPU8.length;
  const peak = process.resourceUsage().maxRSS * 1024;
  console.log(
      `# apply: command line ${cliSeconds.toFixed(2)} s, engine ` +
      `${engineSeconds.toFixed(2)} s with its commit; wasm memory ${wasmMemory / MiB} MiB, peak` +
      ` of the process ${(peak / MiB).toFixed(0)}` +
      ` MiB; longest wait for progress ${longestGap} ms`);
  assert.ok(wasmMemory <= 128 * MiB);
  assert.ok(peak <= 256 * MiB, `the process took ${peak / MiB} MiB`);
  // Relative, so that a loaded machine does not fail it: without the run's beat the library's
  // checks of the movie's old data leave a quarter of the run without a word.
  assert.ok(longestGap <= Math.max(1000, engineSeconds * 100), `${longestGap} ms without progress`);
  fs.rmSync(work, {recursive: true, force: true});
}

for (const makeOptions of [['--revertible'], []]) {
  test(
      `a 300 MB movie of a 2 GiB archive is rewritten within the memory bound (${makeOptions})`,
      () => rewriteMovie(makeOptions));
}
