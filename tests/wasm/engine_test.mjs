// The WebAssembly engine under node, against the command line: a patch made by the native
// arcpatch for archives made here is applied and reverted through the engine's calls, and the
// bytes it would write are compared with those of the command line's own --apply and --revert;
// refusals are compared with the command line's words, with the archive unchanged.
//
//   node engine_test.mjs SITE ARCPATCH WORK
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {translation} from './archives.mjs';
import {commitToFile, nodeLogHandle, nodeSource} from './node_store.mjs';

const [site, cli, work] = process.argv.slice(2).map((arg) => path.resolve(arg));
const engine = await import(path.resolve(site, 'arcpatch.js'));
const core = await engine.EngineCore.open({
  wasmBinary: fs.readFileSync(path.join(site, 'arcpatch.wasm')),
  newLogHandle: () => nodeLogHandle(work),
});

function arcpatch(folder, ...args) {
  const run = spawnSync(cli, args, {cwd: folder, encoding: 'utf8'});
  return {status: run.status, out: lines(run.stdout), err: lines(run.stderr)};
}

function lines(text) {
  return text.split('\n').filter((line) => line !== '');
}

function digest(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

function freshFolder(name) {
  const folder = path.join(work, name);
  fs.rmSync(folder, {recursive: true, force: true});
  fs.mkdirSync(folder, {recursive: true});
  return folder;
}

// A folder with the translation's archive and its patch, made by the command line.
function translationFolder(name, ...makeOptions) {
  const folder = freshFolder(name);
  translation(folder);
  const made = arcpatch(
      folder, '--make-patch=translation.arcpatch', '-C', 'translation',
      '--description=The translation, second release', ...makeOptions, 'game.arc');
  assert.equal(made.status, 0, made.err.join('\n'));
  return folder;
}

function sources(folder, archive = 'game.arc', patch = 'translation.arcpatch') {
  return {
    archive: nodeSource(path.join(folder, archive)),
    patch: nodeSource(path.join(folder, patch))
  };
}

// The engine's run, committed to a copy of the archive as the page commits it.
async function engineRun(folder, mode, archive, into) {
  const outcome = await core.run({mode, ...sources(folder, archive)});
  assert.equal(outcome.status, 0, outcome.messages.join('\n'));
  fs.copyFileSync(path.join(folder, archive), path.join(folder, into));
  commitToFile(engine, outcome.overlay, path.join(folder, into));
  return outcome;
}

test('-t: the engine describes the patch as the command line lists it', async () => {
  const folder = translationFolder('describe');
  const listed = arcpatch(folder, '-t', 'translation.arcpatch');
  const described = await core.describe(nodeSource(path.join(folder, 'translation.arcpatch')));
  assert.equal(described.status, 0);
  assert.equal(listed.out[1], `description: ${described.description}`);
  assert.equal(
      listed.out[0],
      `patch for ${described.madeFor.name} (${described.madeFor.entries} ` +
          `entries, fingerprint ${described.madeFor.fingerprint}), made by arcpatch ${
              described.madeBy}`);
  const rows =
      listed.out.filter((line) => line.includes('\u2192')).map((line) => line.trim().split(/ +/));
  assert.deepEqual(
      described.entries.map(
          (e) =>
              [String(e.entry), String(e.oldSize), '\u2192', String(e.size),
               ...e.placement.split(' '), String(e.codedSize)]),
      rows);
});

test('-t: a file that is no patch is refused in the words of an apply given it', async () => {
  const folder = translationFolder('describe-archive');
  const applied = arcpatch(folder, '--apply=game.arc', '-n', 'game.arc');
  const described = await core.describe(nodeSource(path.join(folder, 'game.arc')));
  assert.equal(described.status, applied.status);
  assert.deepEqual(
      [`arcpatch: ${described.failure.file}: ${described.failure.message}`], applied.err);
  assert.equal(described.entries, undefined);
});

for (const [name, makeOptions] of [
         ['without the overwritten data', []], ['revertible anywhere', ['--revertible']]]) {
  test(`apply (${name}): verdicts as -n prints them, then the command line's bytes`, async () => {
    const folder = translationFolder(`apply-${makeOptions.length}`, ...makeOptions);
    fs.copyFileSync(path.join(folder, 'game.arc'), path.join(folder, 'cli.arc'));
    const dry = arcpatch(folder, '--apply=translation.arcpatch', '-n', 'game.arc');
    const before = digest(path.join(folder, 'game.arc'));
    const checked = await core.check({mode: 'apply', ...sources(folder)});
    assert.equal(checked.status, dry.status);
    assert.deepEqual(checked.lines, dry.out.filter((line) => /^entry \d+: /.test(line)));
    assert.deepEqual(checked.verdicts.map((v) => v.verdict), Array(9).fill('apply'));

    const progress = [];
    const outcome =
        await core.run({mode: 'apply', ...sources(folder), onProgress: (p) => progress.push(p)});
    fs.copyFileSync(path.join(folder, 'game.arc'), path.join(folder, 'engine.arc'));
    commitToFile(engine, outcome.overlay, path.join(folder, 'engine.arc'));
    assert.equal(arcpatch(folder, '--apply=translation.arcpatch', 'cli.arc').status, 0);
    assert.equal(digest(path.join(folder, 'engine.arc')), digest(path.join(folder, 'cli.arc')));
    assert.equal(
        digest(path.join(folder, 'game.arc')), before, 'the picked archive is not written');
    assert.equal(progress.at(-1).phase, 'done');
    assert.ok(progress.some((p) => p.done > 0 && p.done <= p.total));

    // The download is the same archive, made of slices of the picked file and of the log.
    const parts = engine.patchedParts(outcome.overlay).map((part) => {
      if (part.base) return fs.readFileSync(path.join(folder, 'game.arc')).subarray(...part.base);
      if (part.zeros) return Buffer.alloc(part.zeros);
      return outcome.overlay.store.logHandle.readAt(part.at, part.length);
    });
    assert.deepEqual(Buffer.concat(parts), fs.readFileSync(path.join(folder, 'cli.arc')));

    const again = await core.check({mode: 'apply', ...sources(folder, 'cli.arc')});
    const cliAgain = arcpatch(folder, '--apply=translation.arcpatch', '-n', 'cli.arc');
    assert.deepEqual(again.lines, cliAgain.out);
    assert.deepEqual(again.verdicts.map((v) => v.verdict), Array(9).fill('already-applied'));
    const runAgain = await core.run({mode: 'apply', ...sources(folder, 'cli.arc')});
    assert.equal(engine.commitBytes(runAgain.overlay), 0, 'nothing to commit');
  });
}

test('revert: the command line\'s bytes, on a copy that carries no kept data', async () => {
  const folder = translationFolder('revert', '--revertible');
  assert.equal(arcpatch(folder, '--apply=translation.arcpatch', 'game.arc').status, 0);
  for (const kept of fs.readdirSync(folder).filter((name) => name.includes('.arcpatch-'))) {
    fs.rmSync(path.join(folder, kept));
  }
  fs.copyFileSync(path.join(folder, 'game.arc'), path.join(folder, 'cli.arc'));
  const checked = await core.check({mode: 'revert', ...sources(folder)});
  assert.equal(checked.status, 0, checked.messages.join('\n'));
  assert.ok(checked.verdicts.every((v) => v.verdict === 'revert'));
  const outcome = await engineRun(folder, 'revert', 'game.arc', 'engine.arc');
  const reverted = arcpatch(folder, '--revert=translation.arcpatch', 'cli.arc');
  assert.equal(reverted.status, 0);
  assert.deepEqual(
      outcome.lines,
      reverted.out.filter((line) => line.includes(' cut from ') || line.includes('unreferenced'))
          .map((line) => line.replace('cli.arc', 'game.arc')));
  assert.equal(digest(path.join(folder, 'engine.arc')), digest(path.join(folder, 'cli.arc')));
});

test('a mode other than apply and revert is refused before the library is called', async () => {
  const folder = translationFolder('mode');
  await assert.rejects(core.run({mode: 'patch', ...sources(folder)}), /no such mode: patch/);
});

// Each refusal: the engine's status and words are the command line's, and nothing is written.
const refusals = [
  [
    'an entry changed since the patch was made',
    (folder) => {
      const archive = fs.readFileSync(path.join(folder, 'game.arc'));
      archive[archive.length - 10] ^= 0x01;  // inside the last entry, which the patch replaces
      fs.writeFileSync(path.join(folder, 'game.arc'), archive);
    }
  ],
  [
    'a patch cut short',
    (folder) => {
      const patch = fs.readFileSync(path.join(folder, 'translation.arcpatch'));
      fs.writeFileSync(
          path.join(folder, 'translation.arcpatch'), patch.subarray(0, patch.length - 40));
    }
  ],
  [
    'a patch with a byte changed in its data',
    (folder) => {
      const patch = fs.readFileSync(path.join(folder, 'translation.arcpatch'));
      patch[Math.floor(patch.length / 2)] ^= 0x20;
      fs.writeFileSync(path.join(folder, 'translation.arcpatch'), patch);
    }
  ],
  [
    'an archive given as the patch',
    (folder) => {
      fs.copyFileSync(path.join(folder, 'game.arc'), path.join(folder, 'translation.arcpatch'));
    }
  ],
];

for (const [name, spoil] of refusals) {
  test(`refused: ${name}`, async () => {
    const folder = translationFolder(`refused-${name.replaceAll(' ', '-')}`);
    spoil(folder);
    const before = digest(path.join(folder, 'game.arc'));
    const cliCheck = arcpatch(folder, '--apply=translation.arcpatch', '-n', 'game.arc');
    assert.notEqual(cliCheck.status, 0);
    const checked = await core.check({mode: 'apply', ...sources(folder)});
    assert.equal(checked.status, cliCheck.status);
    assert.deepEqual(checked.messages, cliCheck.err);
    const outcome = await core.run({mode: 'apply', ...sources(folder)});
    assert.equal(outcome.status, cliCheck.status);
    assert.equal(outcome.overlay, undefined);
    assert.deepEqual(outcome.messages, cliCheck.err);
    assert.equal(digest(path.join(folder, 'game.arc')), before);
  });
}

test('refused: a revert after a compaction took the old data away', async () => {
  const folder = translationFolder('compacted');
  assert.equal(arcpatch(folder, '--apply=translation.arcpatch', 'game.arc').status, 0);
  assert.equal(arcpatch(folder, '--compact', 'game.arc').status, 0);
  const before = digest(path.join(folder, 'game.arc'));
  const cliCheck = arcpatch(folder, '--revert=translation.arcpatch', '-n', 'game.arc');
  assert.equal(cliCheck.status, 1);
  assert.ok(cliCheck.err.some((line) => line.endsWith('(compacted)')), cliCheck.err.join('\n'));
  const outcome = await core.run({mode: 'revert', ...sources(folder)});
  assert.equal(outcome.status, cliCheck.status);
  assert.equal(outcome.overlay, undefined);
  assert.deepEqual(outcome.messages, cliCheck.err);
  assert.ok(outcome.verdicts.some((v) => v.verdict === 'old-data-compacted'));
  assert.equal(digest(path.join(folder, 'game.arc')), before);
});
