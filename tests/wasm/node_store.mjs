// The engine's store under node, for the tests: the picked files are read from disk in slices, as
// the worker reads a File, and the log lies in a file, as in the origin private file system.
import fs from 'node:fs';
import path from 'node:path';

export function nodeSource(file) {
  const fd = fs.openSync(file, 'r');
  const status = fs.fstatSync(fd);
  return {
    name: path.basename(file),
    size: status.size,
    modified: status.mtimeMs,
    readInto(offset, view) {
      for (let done = 0; done < view.length;) {
        const got = fs.readSync(fd, view, done, view.length - done, offset + done);
        if (got === 0) throw new Error(`${file} ended at ${offset + done}`);
        done += got;
      }
    },
    close: () => fs.closeSync(fd),
  };
}

// The calls of a FileSystemSyncAccessHandle, over a file of `folder`.
export function nodeLogHandle(folder) {
  const name = path.join(folder, `log-${process.hrtime.bigint()}`);
  const fd = fs.openSync(name, 'w+');
  let open = true;
  return {
    read: (view, {at}) => fs.readSync(fd, view, 0, view.length, at),
    write: (view, {at}) => fs.writeSync(fd, view, 0, view.length, at),
    getSize: () => fs.fstatSync(fd).size,
    truncate: (size) => fs.ftruncateSync(fd, size),
    flush: () => {},
    close: () => {
      if (open) fs.closeSync(fd);
      open = false;
    },
    remove: () => fs.rmSync(name, {force: true}),
    readAt: (at, length) => {
      const bytes = Buffer.alloc(length);
      fs.readSync(open ? fd : fs.openSync(name, 'r'), bytes, 0, length, at);
      return bytes;
    },
    name,
  };
}

// Puts a run's overlay into the file `target` as the page's commit does, step by step.
export function commitToFile(engine, overlay, target) {
  const fd = fs.openSync(target, 'r+');
  try {
    for (const step of engine.commitSteps(overlay)) {
      if ('truncate' in step) {
        fs.ftruncateSync(fd, step.truncate);
      } else {
        const bytes = overlay.store.logHandle.readAt(step.at, step.length);
        fs.writeSync(fd, bytes, 0, bytes.length, step.position);
      }
    }
  } finally {
    fs.closeSync(fd);
  }
}
