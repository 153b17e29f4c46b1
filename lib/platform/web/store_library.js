// The WebAssembly module's imports for lib/platform/web/store.hpp: each hands its call to the
// store the module was started with (Module.store, web/engine/store.js), turning C strings and
// pointers into the module's memory into strings and views on the way.
mergeInto(LibraryManager.library, {
  // A status is a negative error or { size, number, modified, kind }, laid out as store_status.
  $arcpatchPutStatus: function(status, into) {
    if (typeof status === 'number') return status;
    HEAPF64[into >> 3] = status.size;
    HEAPF64[(into >> 3) + 1] = status.number;
    HEAPF64[(into >> 3) + 2] = status.modified;
    HEAP32[(into + 24) >> 2] = status.kind;
    return 0;
  },
  arcpatch_store_status__deps: ['$arcpatchPutStatus'],
  arcpatch_store_status: function(path, into) {
    return arcpatchPutStatus(Module.store.status(UTF8ToString(path)), into);
  },
  arcpatch_store_handle_status__deps: ['$arcpatchPutStatus'],
  arcpatch_store_handle_status: function(handle, into) {
    return arcpatchPutStatus(Module.store.handleStatus(handle), into);
  },
  arcpatch_store_open: function(path, how) {
    return Module.store.open(UTF8ToString(path), how);
  },
  arcpatch_store_close: function(handle) {
    Module.store.close(handle);
  },
  arcpatch_store_read: function(handle, offset, into, length) {
    return Module.store.read(handle, offset, HEAPU8.subarray(into, into + length));
  },
  arcpatch_store_write: function(handle, offset, from, length) {
    return Module.store.write(handle, offset, HEAPU8.subarray(from, from + length));
  },
  arcpatch_store_truncate: function(handle, length) {
    return Module.store.truncate(handle, length);
  },
  arcpatch_store_flush: function(handle) {
    return Module.store.flush(handle);
  },
  arcpatch_store_lock: function(handle, exclusive) {
    return Module.store.lock(handle, exclusive !== 0) ? 1 : 0;
  },
  arcpatch_store_remove: function(path) {
    return Module.store.remove(UTF8ToString(path));
  },
  arcpatch_store_rename: function(from, to) {
    return Module.store.rename(UTF8ToString(from), UTF8ToString(to));
  },
  arcpatch_store_make_folder: function(path) {
    return Module.store.makeFolder(UTF8ToString(path));
  },
  arcpatch_store_remove_folder: function(path) {
    return Module.store.removeFolder(UTF8ToString(path));
  },
  arcpatch_store_list: function(path, into, capacity) {
    var names = Module.store.list(UTF8ToString(path));
    if (typeof names === 'number') return names;
    var bytes = new TextEncoder().encode(names
                                             .map(function(name) {
                                               return name + '\0';
                                             })
                                             .join(''));
    if (bytes.length <= capacity) HEAPU8.set(bytes, into);
    return bytes.length;
  },
  arcpatch_store_random: function(into, length) {
    crypto.getRandomValues(HEAPU8.subarray(into, into + length));
  },
});
