// The engine's store (web/engine/store.js) against a model: a file in a Buffer that every write
// and truncation changes directly. After random writes and truncations over a picked file's
// bytes, each read, the commit's steps applied to the picked bytes and the download's parts all
// give the model's bytes; and the store refuses what the library must never do to a picked file.
//
//   node store_test.mjs SITE
import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';

const engine = await import(path.resolve(process.argv[2], 'arcpatch.js'));
const {Store, MemoryHandle, commitSteps, patchedParts} = engine;
const FOR_READING = 0;
const FOR_UPDATE = 1;
const CREATE_NEW = 2;

function random(seed) {
  let state = seed;
  return (below) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % below;
  };
}

function bufferSource(bytes) {
  return {
    size: bytes.length,
    readInto: (offset, view) => view.set(bytes.subarray(offset, offset + view.length))
  };
}

function readAll(store, handle, length) {
  const bytes = Buffer.alloc(length, 0xee);
  assert.equal(store.read(handle, 0, bytes), length);
  return bytes;
}

// The commit's steps, applied to the picked bytes as a writable stream applies them.
function committed(base, overlay, log) {
  let file = Buffer.from(base);
  for (const step of commitSteps(overlay)) {
    if ('truncate' in step) {
      file = Buffer.concat([
        file.subarray(0, step.truncate), Buffer.alloc(Math.max(0, step.truncate - file.length))
      ]);
    } else {
      const data = Buffer.alloc(step.length);
      log.read(data, {at: step.at});
      if (file.length < step.position + step.length) {
        file = Buffer.concat([file, Buffer.alloc(step.position + step.length - file.length)]);
      }
      data.copy(file, step.position);
    }
  }
  return file;
}

function downloaded(base, overlay, log) {
  return Buffer.concat(patchedParts(overlay).map((part) => {
    if (part.base) return base.subarray(...part.base);
    if (part.zeros) return Buffer.alloc(part.zeros);
    const data = Buffer.alloc(part.length);
    log.read(data, {at: part.at});
    return data;
  }));
}

for (const seed of [1, 2, 3, 4, 5, 6, 7, 8]) {
  test(`random writes and truncations over a picked file (seed ${seed})`, () => {
    const next = random(seed);
    const base = Buffer.from(Array.from({length: 3000}, (_, i) => (i * 7 + seed) & 0xff));
    let model = Buffer.from(base);
    const log = new MemoryHandle();
    const store = new Store(log);
    store.mount('game.arc', bufferSource(base), {writable: true});
    const handle = store.open('game.arc', FOR_UPDATE);
    let lastEnd = 0;
    for (let step = 0; step < 200; ++step) {
      if (next(10) === 0) {
        const length = next(4000);
        assert.equal(store.truncate(handle, length), 0);
        model = Buffer.concat(
            [model.subarray(0, length), Buffer.alloc(Math.max(0, length - model.length))]);
      } else {
        // One write in three goes on where the last one ended, as a file written in order does.
        const offset = next(3) === 0 ? lastEnd : next(4000);
        const data = Buffer.from(Array.from({length: 1 + next(300)}, () => next(256)));
        assert.equal(store.write(handle, offset, data), data.length);
        if (model.length < offset + data.length) {
          model = Buffer.concat([model, Buffer.alloc(offset + data.length - model.length)]);
        }
        data.copy(model, offset);
        lastEnd = offset + data.length;
      }
      const at = next(model.length + 1);
      const piece = Buffer.alloc(next(500), 0xee);
      const got = store.read(handle, at, piece);
      assert.deepEqual(piece.subarray(0, got), model.subarray(at, at + piece.length));
    }
    assert.deepEqual(readAll(store, handle, model.length), model);
    const overlay = store.fileAt('game.arc').overlay();
    assert.deepEqual(committed(base, overlay, log), model);
    assert.deepEqual(downloaded(base, overlay, log), model);
  });
}

test('the patch, picked to be read, refuses every change; names are never replaced', () => {
  const store = new Store(new MemoryHandle());
  store.mount('translation.arcpatch', bufferSource(Buffer.from('patch')), {writable: false});
  assert.equal(store.open('translation.arcpatch', FOR_UPDATE), -3);
  const reading = store.open('translation.arcpatch', FOR_READING);
  assert.equal(store.write(reading, 0, Buffer.from('x')), -3);
  assert.equal(store.truncate(reading, 0), -3);
  assert.equal(store.remove('translation.arcpatch'), -3);
  assert.equal(store.rename('translation.arcpatch', 'other'), -3);
  assert.equal(store.open('translation.arcpatch', CREATE_NEW), -2);
  const created = store.open('journal', CREATE_NEW);
  assert.ok(created > 0);
  assert.equal(store.rename('journal', 'translation.arcpatch'), -2);
  assert.deepEqual(readAll(store, reading, 5), Buffer.from('patch'));
});

test('folders: made, listed, refused while not empty, renamed with what they hold', () => {
  const store = new Store(new MemoryHandle());
  assert.equal(store.makeFolder('/staging'), 0);
  assert.equal(store.makeFolder('/staging'), -2);
  assert.equal(store.makeFolder('/missing/inner'), -1);
  const file = store.open('/staging/00001.raw', CREATE_NEW);
  store.write(file, 0, Buffer.from('new data'));
  assert.deepEqual(store.list('/staging'), ['00001.raw']);
  assert.equal(store.removeFolder('/staging'), -7);
  assert.equal(store.rename('/staging', '/staged'), 0);
  assert.equal(store.status('/staged/00001.raw').size, 8);
  assert.equal(store.status('/staging/00001.raw').kind, 0);
});

test('locks: one exclusive holder, or shared ones, until their handles close', () => {
  const store = new Store(new MemoryHandle());
  store.mount('game.arc', bufferSource(Buffer.alloc(4)), {writable: true});
  const first = store.open('game.arc', FOR_UPDATE);
  const second = store.open('game.arc', FOR_READING);
  assert.equal(store.lock(first, true), true);
  assert.equal(store.lock(second, false), false);
  store.close(first);
  assert.equal(store.lock(second, false), true);
  const third = store.open('game.arc', FOR_UPDATE);
  assert.equal(store.lock(third, true), false);
  assert.equal(store.lock(store.open('game.arc', FOR_READING), false), true);
});

test(
    'a log in memory, where there is no origin private file system, gives its bytes as a Blob',
    async () => {
      const memory = new MemoryHandle();
      const bytes =
          Buffer.from(Array.from({length: (1 << 20) * 2 + 300}, (_, i) => (i * 31) & 0xff));
      for (let at = 0; at < bytes.length; at += 70000)
        memory.write(bytes.subarray(at, at + 70000), {at});
      assert.deepEqual(Buffer.from(await memory.asBlob().arrayBuffer()), bytes);
      const middle = Buffer.alloc(5000);
      assert.equal(memory.read(middle, {at: (1 << 20) - 2500}), 5000);
      assert.deepEqual(middle, bytes.subarray((1 << 20) - 2500, (1 << 20) + 2500));
    });
