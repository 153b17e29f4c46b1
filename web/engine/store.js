// The store the library's files live in while it runs in the page (lib/platform/web/store.hpp):
// a table of folders and files by absolute path. The files the player picked are read in
// slices from their Blob, never whole; every byte the library writes, to the archive as to its
// own files (the staging folder of an apply, its journal, lock files, kept old data), is
// appended to one log, and each file holds the ranges of the log that lie over its own bytes.
// The archive itself is never written: its ranges of the log are the overlay that a commit puts
// into the player's file once the run has succeeded.

const STORE_ERROR = {
  missing: -1,
  exists: -2,
  readOnly: -3,
  noSpace: -4,
  inputOutput: -5,
  isDirectory: -6,
  notEmpty: -7,
  notDirectory: -8,
};
const STORE_OPEN = {
  forReading: 0,
  forUpdate: 1,
  createNew: 2
};

// An append-only log over a handle with the synchronous calls of the origin private file
// system's FileSystemSyncAccessHandle: read(view, {at}), write(view, {at}), getSize(),
// truncate(), flush(), close(). Appends gather in a buffer first: the library writes many small
// pieces (staged files, its journal), and each call of the handle costs far more than a copy.
class StoreLog {
  static BUFFER = 4 << 20;

  constructor(handle) {
    this.handle = handle;
    this.written = handle.getSize();
    this.pending = new Uint8Array(StoreLog.BUFFER);
    this.pendingLength = 0;
  }

  get length() {
    return this.written + this.pendingLength;
  }

  append(view) {
    const at = this.length;
    if (view.length > StoreLog.BUFFER - this.pendingLength) this.settle();
    if (view.length >= StoreLog.BUFFER) {
      this.writeOut(view);
    } else {
      this.pending.set(view, this.pendingLength);
      this.pendingLength += view.length;
    }
    return at;
  }

  // Puts what the buffer holds into the handle, where every later reader of the log finds it.
  settle() {
    const pending = this.pendingLength;
    this.pendingLength = 0;
    if (pending > 0) this.writeOut(this.pending.subarray(0, pending));
  }

  writeOut(view) {
    for (let done = 0; done < view.length;) {
      const put = this.handle.write(view.subarray(done), {at: this.written + done});
      if (put <= 0) throw new StoreFailure(STORE_ERROR.noSpace);
      done += put;
    }
    this.written += view.length;
  }

  readInto(at, view) {
    if (at + view.length > this.written) this.settle();
    for (let done = 0; done < view.length;) {
      const got = this.handle.read(view.subarray(done), {at: at + done});
      if (got <= 0) throw new StoreFailure(STORE_ERROR.inputOutput);
      done += got;
    }
  }
}

// A handle of that kind in memory, where the browser has no origin private file system: in
// chunks, so that no copy of the whole is made as it grows.
class MemoryHandle {
  static CHUNK = 1 << 20;

  constructor() {
    this.chunks = [];
    this.size = 0;
  }

  getSize() {
    return this.size;
  }
  flush() {}
  close() {}
  truncate(size) {
    this.size = Math.min(this.size, size);
  }

  write(view, {at}) {
    this.copy(
        at, view.length,
        (chunk, start, done, length) => chunk.set(view.subarray(done, done + length), start));
    this.size = Math.max(this.size, at + view.length);
    return view.length;
  }

  read(view, {at}) {
    const length = Math.max(0, Math.min(view.length, this.size - at));
    this.copy(
        at, length,
        (chunk, start, done, part) => view.set(chunk.subarray(start, start + part), done));
    return length;
  }

  asBlob() {
    const parts = this.chunks.map(
        (chunk, index) => chunk.subarray(
            0, Math.min(MemoryHandle.CHUNK, this.size - index * MemoryHandle.CHUNK)));
    return new Blob(parts);
  }

  copy(at, length, each) {
    for (let done = 0; done < length;) {
      const index = Math.floor((at + done) / MemoryHandle.CHUNK);
      const start = (at + done) % MemoryHandle.CHUNK;
      const part = Math.min(length - done, MemoryHandle.CHUNK - start);
      this.chunks[index] ??= new Uint8Array(MemoryHandle.CHUNK);
      each(this.chunks[index], start, done, part);
      done += part;
    }
  }
}

class StoreFailure extends Error {
  constructor(code) {
    super(`store error ${code}`);
    this.code = code;
  }
}

// One file of the store: a base (a picked file, read through `source.readInto(offset, view)`,
// or none) under the ranges of the log written over it, kept sorted and apart.
class StoredFile {
  constructor(number, log, source, writable) {
    this.number = number;
    this.log = log;
    this.source = source;
    this.writable = writable;
    this.length = source ? source.size : 0;
    this.baseLength = this.length;
    this.baseLimit = this.length;  // base bytes past a truncation never come back
    this.ranges = [];              // { start, end, at }: bytes start..end are the log's from `at`
    this.changes = 0;
    this.locks = {exclusive: null, shared: new Set()};
  }

  read(offset, view) {
    const length = Math.max(0, Math.min(view.length, this.length - offset));
    const end = offset + length;
    let position = offset;
    for (let i = this.firstRangeEndingAfter(offset); position < end; ++i) {
      const range = this.ranges[i];
      const gapEnd = range ? Math.min(range.start, end) : end;
      if (position < gapEnd) {
        this.readBase(position, view.subarray(position - offset, gapEnd - offset));
        position = gapEnd;
      }
      if (position >= end) break;
      const to = Math.min(range.end, end);
      this.log.readInto(
          range.at + (position - range.start), view.subarray(position - offset, to - offset));
      position = to;
    }
    return length;
  }

  readBase(offset, view) {
    const fromBase = Math.max(0, Math.min(view.length, this.baseLimit - offset));
    if (fromBase > 0) this.source.readInto(offset, view.subarray(0, fromBase));
    view.fill(0, fromBase);
  }

  write(offset, view) {
    if (view.length === 0) return 0;
    const at = this.log.append(view);
    this.cut(offset, offset + view.length);
    const index = this.firstRangeEndingAfter(offset);
    const before = this.ranges[index - 1];
    if (before && before.end === offset && before.at + (before.end - before.start) === at) {
      before.end += view.length;
    } else {
      this.ranges.splice(index, 0, {start: offset, end: offset + view.length, at});
    }
    this.length = Math.max(this.length, offset + view.length);
    ++this.changes;
    return view.length;
  }

  truncate(length) {
    this.cut(length, Infinity);
    this.baseLimit = Math.min(this.baseLimit, length);
    this.length = length;
    ++this.changes;
  }

  // Takes the bytes start..end out of every range.
  cut(start, end) {
    const kept = [];
    for (const range of this.ranges) {
      if (range.end <= start || range.start >= end) {
        kept.push(range);
        continue;
      }
      if (range.start < start) kept.push({start: range.start, end: start, at: range.at});
      if (range.end > end) {
        kept.push({start: end, end: range.end, at: range.at + (end - range.start)});
      }
    }
    this.ranges = kept;
  }

  firstRangeEndingAfter(offset) {
    let low = 0;
    let high = this.ranges.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.ranges[middle].end <= offset)
        low = middle + 1;
      else
        high = middle;
    }
    return low;
  }

  // What a commit does to the base to make it this file: cut it to `cutTo` when that is
  // shorter, give it the length `length`, then write each range of the log.
  overlay() {
    return {
      baseLength: this.baseLength,
      cutTo: this.baseLimit,
      length: this.length,
      ranges: this.ranges.map((range) => ({...range})),
    };
  }
}

function normalPath(path) {
  const parts = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..')
      parts.pop();
    else
      parts.push(part);
  }
  return '/' + parts.join('/');
}

function parentOf(path) {
  return path.slice(0, path.lastIndexOf('/')) || '/';
}

class Store {
  constructor(logHandle) {
    this.log = new StoreLog(logHandle);
    this.logHandle = logHandle;
    this.entries = new Map([['/', {folder: true, number: 1}]]);
    this.handles = new Map();
    this.nextNumber = 2;
    this.nextHandle = 1;
    this.onCall = null;  // told of each read and write, as a sign of life of the run
  }

  // Puts a picked file in the store: `source` is { size, readInto(offset, view) }. A writable
  // one takes the library's writes in the log, over its own bytes.
  mount(path, source, {writable}) {
    this.makeFolders(parentOf(normalPath(path)));
    const file = new StoredFile(this.nextNumber++, this.log, source, writable);
    this.entries.set(normalPath(path), file);
    return file;
  }

  fileAt(path) {
    const entry = this.entries.get(normalPath(path));
    return entry instanceof StoredFile ? entry : null;
  }

  makeFolders(path) {
    if (this.entries.has(path)) return;
    this.makeFolders(parentOf(path));
    this.entries.set(path, {folder: true, number: this.nextNumber++});
  }

  // Every call from the module comes through here: a failure of the store's own (a picked file
  // that can no longer be read, say) reaches the library as an error, never as a JavaScript
  // exception thrown through its frames.
  guarded(call) {
    try {
      return call();
    } catch (error) {
      if (error instanceof StoreFailure) return error.code;
      // The library says only "Input/output error": the browser's own words go to the console.
      console.error(error);
      return STORE_ERROR.inputOutput;
    }
  }

  status(path) {
    const entry = this.entries.get(normalPath(path));
    if (!entry) return {size: 0, number: 0, modified: 0, kind: 0};
    if (entry.folder) return {size: 0, number: entry.number, modified: 0, kind: 2};
    return {size: entry.length, number: entry.number, modified: entry.changes, kind: 1};
  }

  handleStatus(handle) {
    const open = this.handles.get(handle);
    if (!open) return STORE_ERROR.inputOutput;
    const file = open.file;
    return {size: file.length, number: file.number, modified: file.changes, kind: 1};
  }

  open(path, how) {
    return this.guarded(() => {
      const name = normalPath(path);
      const entry = this.entries.get(name);
      if (how === STORE_OPEN.createNew) {
        if (entry) return STORE_ERROR.exists;
        const parent = this.entries.get(parentOf(name));
        if (!parent) return STORE_ERROR.missing;
        if (!parent.folder) return STORE_ERROR.notDirectory;
        return this.handleOf(this.mount(name, null, {writable: true}), true);
      }
      if (!entry) return STORE_ERROR.missing;
      if (entry.folder) return STORE_ERROR.isDirectory;
      if (how === STORE_OPEN.forUpdate && !entry.writable) return STORE_ERROR.readOnly;
      return this.handleOf(entry, how === STORE_OPEN.forUpdate);
    });
  }

  handleOf(file, forUpdate) {
    const handle = this.nextHandle++;
    this.handles.set(handle, {file, forUpdate, position: 0});
    return handle;
  }

  close(handle) {
    const open = this.handles.get(handle);
    if (!open) return;
    const locks = open.file.locks;
    if (locks.exclusive === handle) locks.exclusive = null;
    locks.shared.delete(handle);
    this.handles.delete(handle);
  }

  read(handle, offset, view) {
    this.onCall?.();
    return this.guarded(() => {
      const open = this.opened(handle);
      const at = offset < 0 ? open.position : offset;
      const got = open.file.read(at, view);
      if (offset < 0) open.position += got;
      return got;
    });
  }

  write(handle, offset, view) {
    this.onCall?.();
    return this.guarded(() => {
      const open = this.opened(handle);
      if (!open.forUpdate) return STORE_ERROR.readOnly;
      return open.file.write(offset, view);
    });
  }

  truncate(handle, length) {
    return this.guarded(() => {
      const open = this.opened(handle);
      if (!open.forUpdate) return STORE_ERROR.readOnly;
      open.file.truncate(length);
      return 0;
    });
  }

  // Nothing of the store outlives the page's run but through a commit, which is all or nothing
  // itself: a flush has nothing to make durable.
  flush(handle) {
    return this.handles.has(handle) ? 0 : STORE_ERROR.inputOutput;
  }

  lock(handle, exclusive) {
    const open = this.handles.get(handle);
    if (!open) return false;
    const locks = open.file.locks;
    if (locks.exclusive !== null && locks.exclusive !== handle) return false;
    if (exclusive) {
      if ([...locks.shared].some((other) => other !== handle)) return false;
      locks.exclusive = handle;
    } else {
      locks.shared.add(handle);
    }
    return true;
  }

  remove(path) {
    const entry = this.entries.get(normalPath(path));
    if (!entry) return STORE_ERROR.missing;
    if (entry.folder) return STORE_ERROR.isDirectory;
    if (!entry.writable) return STORE_ERROR.readOnly;
    this.entries.delete(normalPath(path));
    return 0;
  }

  // Never replaces: a name that exists refuses the rename.
  rename(from, to) {
    const source = normalPath(from);
    const target = normalPath(to);
    const entry = this.entries.get(source);
    if (!entry) return STORE_ERROR.missing;
    if (this.entries.has(target)) return STORE_ERROR.exists;
    if (!this.entries.get(parentOf(target))?.folder) return STORE_ERROR.missing;
    if (!entry.folder && !entry.writable) return STORE_ERROR.readOnly;
    for (const [name, moved] of [...this.entries]) {
      if (name !== source && !name.startsWith(source + '/')) continue;
      this.entries.delete(name);
      this.entries.set(target + name.slice(source.length), moved);
    }
    return 0;
  }

  makeFolder(path) {
    const name = normalPath(path);
    if (this.entries.has(name)) return STORE_ERROR.exists;
    if (!this.entries.get(parentOf(name))?.folder) return STORE_ERROR.missing;
    this.entries.set(name, {folder: true, number: this.nextNumber++});
    return 0;
  }

  removeFolder(path) {
    const name = normalPath(path);
    const entry = this.entries.get(name);
    if (!entry) return STORE_ERROR.missing;
    if (!entry.folder) return STORE_ERROR.notDirectory;
    if (this.list(name).length > 0) return STORE_ERROR.notEmpty;
    this.entries.delete(name);
    return 0;
  }

  list(path) {
    const name = normalPath(path);
    const entry = this.entries.get(name);
    if (!entry) return STORE_ERROR.missing;
    if (!entry.folder) return STORE_ERROR.notDirectory;
    const prefix = name === '/' ? '/' : name + '/';
    const names = [];
    for (const other of this.entries.keys()) {
      if (other.startsWith(prefix) && other.length > prefix.length &&
          !other.slice(prefix.length).includes('/')) {
        names.push(other.slice(prefix.length));
      }
    }
    return names;
  }

  opened(handle) {
    const open = this.handles.get(handle);
    if (!open) throw new StoreFailure(STORE_ERROR.inputOutput);
    return open;
  }
}
