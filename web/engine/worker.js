// The engine's two ends. The page calls startEngine(), which starts this same module again as a
// module worker: the library's file calls are synchronous, which only a worker may be (reads
// with FileReaderSync, writes through the origin private file system's synchronous handles).
// The worker answers the page's calls one at a time.

const PROGRESS_EVERY_MS = 100;

async function startEngine() {
  const worker = new Worker(import.meta.url, {type: 'module'});
  const pending = new Map();
  let next = 1;
  worker.onmessage = ({data}) => {
    const call = pending.get(data.id);
    if (!call) return;
    if (data.progress) return call.onProgress?.(data.progress);
    pending.delete(data.id);
    if ('error' in data)
      call.reject(new Error(data.error));
    else
      call.resolve(data.result);
  };
  worker.onerror = (event) => {
    for (const call of pending.values()) call.reject(new Error(event.message));
    pending.clear();
  };
  const ask = (op, args, onProgress) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, {resolve, reject, onProgress});
    worker.postMessage({id, op, args});
  });
  const {version} = await ask('start', {});
  return {
    version,
    describe: (patch) => ask('describe', {patch}),
    check: ({mode, archive, patch, onProgress}) => ask('check', {mode, archive, patch}, onProgress),
    run: ({mode, archive, patch, onProgress}) => ask('run', {mode, archive, patch}, onProgress),
    status: ({archive, patch, onProgress}) => ask('status', {archive, patch}, onProgress),
    commitInPlace: (fileHandle, overlay, {onProgress} = {}) =>
        ask('commitInPlace', {fileHandle, overlay}, onProgress),
    patchedBlob: (archive, overlay) => ask('patchedBlob', {archive, overlay}),
    discard: (overlay) => ask('discard', {overlay}),
    terminate: () => worker.terminate(),
  };
}

// A picked file as the store reads it: in slices, never whole. Each FileReaderSync call costs
// far more than a copy (some 0.7 ms in Chromium), so a small read takes the aligned block
// around it, and the next small reads are served from the last few blocks read (the sizes that
// cost least for the reads of an apply and of its dry run).
const READ_BLOCK = 1 << 20;
const BLOCKS_KEPT = 4;

// A spent read buffer is handed over to a message port whose other end is closed: the transfer
// takes its bytes away from the worker and the message that holds them is dropped, so they are
// freed at once. Left to the collector, they are freed only once a collection finds them dead,
// which in Chromium comes far slower than a run's reads (the run never gives way to the worker's
// event loop): an apply that rewrites a 300 MB movie left some 1.4 GiB of them in the renderer.
// ArrayBuffer.prototype.transfer(0) detaches the buffer too, but Chromium keeps the bytes of a
// buffer FileReaderSync made until its wrapper is collected.
const drain = new MessageChannel();
drain.port2.close();

function release(buffer) {
  drain.port1.postMessage(null, [buffer]);
}

function pickedSource(file) {
  const reader = new FileReaderSync();
  const slice = (start, end) => new Uint8Array(reader.readAsArrayBuffer(file.slice(start, end)));
  const blocks = new Map();  // by start, the oldest first
  const blockAt = (start) => {
    let block = blocks.get(start);
    if (block) {
      blocks.delete(start);
    } else {
      block = slice(start, Math.min(file.size, start + READ_BLOCK));
      if (blocks.size === BLOCKS_KEPT) {
        const oldest = blocks.keys().next().value;
        release(blocks.get(oldest).buffer);
        blocks.delete(oldest);
      }
    }
    blocks.set(start, block);
    return block;
  };
  return {
    name: file.name,
    size: file.size,
    modified: file.lastModified,
    readInto(offset, view) {
      if (view.length >= READ_BLOCK) {
        const bytes = slice(offset, offset + view.length);
        view.set(bytes);
        return release(bytes.buffer);
      }
      for (let done = 0; done < view.length;) {
        const at = offset + done;
        const start = at - (at % READ_BLOCK);
        const block = blockAt(start);
        if (at >= start + block.length) throw new Error(`${file.name} ended at ${at}`);
        const part = Math.min(view.length - done, start + block.length - at);
        view.set(block.subarray(at - start, at - start + part), done);
        done += part;
      }
    },
  };
}

const LOG_PREFIX = 'arcpatch-log-';

// The Web Lock `name`, held until the function given back is called.
function holdLock(name) {
  return new Promise((granted) => {
    navigator.locks.request(name, () => new Promise((release) => granted(release)));
  });
}

// A store's log in the origin private file system, held under a Web Lock of its name from before
// it exists for as long as it lives, so that a later worker knows which logs a closed tab left;
// in memory where there is no such file system.
async function openLogHandle() {
  let release = null;
  try {
    const root = await navigator.storage.getDirectory();
    const name = LOG_PREFIX + crypto.randomUUID();
    release = await holdLock(name);
    const fileHandle = await root.getFileHandle(name, {create: true});
    const access = await fileHandle.createSyncAccessHandle();
    let open = true;
    return {
      read: (view, at) => access.read(view, at),
      write: (view, at) => access.write(view, at),
      getSize: () => access.getSize(),
      truncate: (size) => access.truncate(size),
      flush: () => access.flush(),
      close: () => {
        if (open) access.close();
        open = false;
      },
      file: () => fileHandle.getFile(),
      remove: async () => {
        await root.removeEntry(name);
        release();
      },
    };
  } catch {
    release?.();
    const memory = new MemoryHandle();
    memory.file = async () => memory.asBlob();
    memory.remove = async () => {
      memory.chunks = [];
    };
    return memory;
  }
}

async function removeLeftLogs() {
  try {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) {
      if (!name.startsWith(LOG_PREFIX)) continue;
      await navigator.locks.request(name, {ifAvailable: true}, async (lock) => {
        if (lock) await root.removeEntry(name);
      });
    }
  } catch {
    // No origin private file system: nothing was left there.
  }
}

// The picked file must still be the one the run read: else the overlay would go over other bytes.
async function checkUnchanged(file, overlay) {
  if (file.size !== overlay.baseLength || file.lastModified !== overlay.baseModified) {
    throw new Error(`${file.name} has changed since it was read: nothing was written`);
  }
}

// The browser copies the whole file before the first write (keepExistingData) and may look it
// over at close(): waits as long as the archive is large, with nothing to count, so the page
// hears that the commit is alive twice a second meanwhile.
const BEAT_MS = 500;

async function beating(promise, onProgress, progress) {
  const timer = setInterval(() => onProgress(progress), BEAT_MS);
  try {
    return await promise;
  } finally {
    clearInterval(timer);
  }
}

// Chromium's writable stream writes into a copy of the file and puts it in the file's place at
// close() alone: a tab closed, crashed or reloaded before then leaves the old archive.
async function commitToHandle(fileHandle, overlay, onProgress) {
  await checkUnchanged(await fileHandle.getFile(), overlay);
  overlay.store.logHandle.close();
  const log = await overlay.store.logHandle.file();
  const total = commitBytes(overlay);
  const writable = await beating(
      fileHandle.createWritable({keepExistingData: true}), onProgress,
      {phase: 'committing', done: 0, total});
  let done = 0;
  try {
    for (const step of commitSteps(overlay)) {
      if ('truncate' in step) {
        await writable.truncate(step.truncate);
        continue;
      }
      const data = log.slice(step.at, step.at + step.length);
      await writable.write({type: 'write', position: step.position, data});
      done += step.length;
      onProgress({phase: 'committing', done, total});
    }
    await beating(writable.close(), onProgress, {phase: 'committing', done, total});
  } catch (error) {
    await writable.abort().catch(() => {});
    throw error;
  }
  return {length: overlay.length};
}

async function patchedBlob(archive, overlay) {
  await checkUnchanged(archive, overlay);
  overlay.store.logHandle.close();
  const log = await overlay.store.logHandle.file();
  return new Blob(patchedParts(overlay).map((part) => {
    if (part.base) return archive.slice(part.base[0], part.base[1]);
    if (part.zeros) return new Uint8Array(part.zeros);
    return log.slice(part.at, part.at + part.length);
  }));
}

function throttled(post) {
  let last = 0;
  let phase = null;
  return (progress) => {
    const now = Date.now();
    if (now - last < PROGRESS_EVERY_MS && progress.phase === phase && progress.phase !== 'done') {
      return;
    }
    last = now;
    phase = progress.phase;
    post(progress);
  };
}

function serveEngine() {
  let core = null;
  const overlays = new Map();
  let nextOverlay = 1;
  const overlayOf = (overlay) => {
    const held = overlays.get(overlay?.id);
    if (!held) throw new Error('this run has been committed or discarded');
    return held;
  };
  const operations = {
    async start() {
      const wasm = await fetch(new URL('arcpatch.wasm', import.meta.url));
      core = await EngineCore.open(
          {wasmBinary: await wasm.arrayBuffer(), newLogHandle: openLogHandle});
      await removeLeftLogs();
      return {version: core.version};
    },
    describe: ({patch}) => core.describe(pickedSource(patch)),
    check: ({mode, archive, patch}, post) => core.check({
      mode,
      archive: pickedSource(archive),
      patch: pickedSource(patch),
      onProgress: throttled(post),
    }),
    status: ({archive, patch}, post) => patchStatus(core, {
      archive: pickedSource(archive),
      patch: pickedSource(patch),
      onProgress: throttled(post),
    }),
    async run({mode, archive, patch}, post) {
      const outcome = await core.run({
        mode,
        archive: pickedSource(archive),
        patch: pickedSource(patch),
        onProgress: throttled(post),
      });
      if (!outcome.overlay) return outcome;
      const id = nextOverlay++;
      overlays.set(id, {...outcome.overlay, baseModified: archive.lastModified});
      const {length} = outcome.overlay;
      return {...outcome, overlay: {id, length, bytes: commitBytes(outcome.overlay)}};
    },
    async commitInPlace({fileHandle, overlay}, post) {
      const committed = await commitToHandle(fileHandle, overlayOf(overlay), post);
      await operations.discard({overlay});
      return committed;
    },
    patchedBlob: ({archive, overlay}) => patchedBlob(archive, overlayOf(overlay)),
    async discard({overlay}) {
      const held = overlays.get(overlay?.id);
      if (!held) return;
      overlays.delete(overlay.id);
      held.store.logHandle.close();
      await held.store.logHandle.remove();
    },
  };
  let queue = Promise.resolve();
  self.onmessage = ({data}) => {
    const post = (progress) => self.postMessage({id: data.id, progress});
    queue = queue.then(async () => {
      try {
        self.postMessage({id: data.id, result: await operations[data.op](data.args, post)});
      } catch (error) {
        self.postMessage({id: data.id, error: String(error?.message ?? error)});
      }
    });
  };
}

if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) serveEngine();

export {startEngine, EngineCore, Store, MemoryHandle, commitSteps, commitBytes, patchedParts};
