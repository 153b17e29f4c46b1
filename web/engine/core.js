// The engine's calls of the library, where the module runs (the page's worker, or node in the
// tests): each call mounts the picked files in a new store, runs one mode through the C API and
// reads its kept events, in the command line's own words where it prints them.

const MODE = {
  list: 1,
  apply: 5,
  revert: 6,
  status: 9
};
const STATUS = {
  done: 0,
  refused: 1,
  usage: 2,
  mayDiffer: 3
};
const FAILURE_KINDS = [null, 'refused', 'bad-request', 'may-differ', 'stopped', 'out-of-memory'];
const RUN_BEAT_MS = 250;
// The verdicts that refuse the whole patch: does not match, cannot revert, old data compacted.
const REFUSING_VERDICTS = [2, 4, 5];

class EngineCore {
  // `wasmBinary` is the module's .wasm; `newLogHandle()` gives the handle a store's log is
  // written through (web/engine/store.js), new for each call.
  static async open({wasmBinary, newLogHandle}) {
    const module = await createArcpatchModule({wasmBinary});
    return new EngineCore(module, newLogHandle);
  }

  constructor(module, newLogHandle) {
    this.module = module;
    this.newLogHandle = newLogHandle;
    this.version = module.UTF8ToString(module._arcpatch_version());
  }

  // As -t does: what the patch is, what it was made for, and its entries.
  async describe(patch) {
    const store = await this.storeWith({patch});
    const call = this.call(
        store, MODE.list, {archive: store.patchPath}, [EVENT.PATCH_LISTED, EVENT.PATCH_ENTRY]);
    const whole = call.events.find((event) => event.kind === EVENT.PATCH_LISTED);
    await this.release(store);
    // A listing of any other file is an archive's: the words are those of an apply given it.
    if (call.status === STATUS.done && !whole) {
      const message = 'not an arcpatch patch: it does not start as one';
      return {
        status: STATUS.refused,
        failure: {kind: 'refused', file: store.patchPath, message, damage: '', entries: []}
      };
    }
    if (!whole) return {status: call.status, failure: call.failure};
    return {
      status: call.status,
      failure: call.failure,
      description: whole.text ?? '',
      madeBy: whole.madeBy,
      madeFor: {name: whole.name, entries: whole.count, fingerprint: whole.fingerprint},
      size: whole.size,
      revertibleAnywhere: (whole.flags & CARRIES_NO_OVERWRITTEN_DATA) === 0,
      entries: call.events.filter((event) => event.kind === EVENT.PATCH_ENTRY)
                   .map((entry) => ({
                          entry: entry.entry,
                          oldSize: entry.oldSize,
                          size: entry.size,
                          placement: (entry.flags & ENTRY_IN_PLACE) !== 0 ? 'in place' : 'appended',
                          codedSize: entry.codedSize,
                        })),
    };
  }

  // The dry run: every check, each entry's verdict, nothing written.
  async check({mode, archive, patch, onProgress}) {
    checkMode(mode);
    const store = await this.storeWith({archive, patch});
    const outcome = this.verdictCall(store, mode, true, onProgress);
    await this.release(store);
    return outcome;
  }

  // The run itself, into the store: the player's file is not touched. The outcome's overlay is
  // what a commit puts into it (web/engine/commit.js), with the store that holds its bytes.
  async run({mode, archive, patch, onProgress}) {
    checkMode(mode);
    const store = await this.storeWith({archive, patch});
    const outcome = this.verdictCall(store, mode, false, onProgress);
    if (outcome.status !== STATUS.done) {
      await this.release(store);
      return outcome;
    }
    store.log.settle();
    return {...outcome, overlay: {...store.fileAt(store.archivePath).overlay(), store}};
  }

  async release(store) {
    store.logHandle.close();
    await store.logHandle.remove?.();
  }

  async storeWith({archive, patch}) {
    const store = new Store(await this.newLogHandle());
    // Both picked files lie in the working folder under their own names, as the command line
    // names them; a patch named as the archive goes into a folder of its own.
    if (archive) {
      store.archivePath = archive.name;
      store.mount(archive.name, archive, {writable: true});
    }
    if (patch) {
      store.patchPath = archive && patch.name === archive.name ? `patch/${patch.name}` : patch.name;
      store.mount(store.patchPath, patch, {writable: false});
    }
    return store;
  }

  verdictCall(store, modeName, dryRun, onProgress) {
    const kinds = [
      EVENT.VERDICT, EVENT.IDENTITY_DIFFERS, EVENT.NOTHING_TO_APPLY, EVENT.TAIL_CUT,
      EVENT.LEFT_UNREFERENCED
    ];
    const call = this.call(
        store, MODE[modeName], {archive: store.archivePath, patch: store.patchPath, dryRun}, kinds,
        onProgress);
    const report = reportOf(call.events, store, dryRun);
    if (call.failure)
      report.messages.push(`arcpatch: ${call.failure.file}: ${call.failure.message}`);
    return {status: call.status, failure: call.failure, ...report};
  }

  // One arcpatch_run, with the events of `kinds` kept in its result.
  call(store, mode, {archive, patch, files = [], dryRun = false}, kinds, onProgress) {
    const m = this.module;
    m.store = store;
    const request = m._arcpatch_request_new(mode);
    const strings = [];
    const string = (text) => {
      const length = m.lengthBytesUTF8(text) + 1;
      const at = m._malloc(length);
      m.stringToUTF8(text, at, length);
      strings.push(at);
      return at;
    };
    m._arcpatch_request_set_archive(request, string(archive));
    if (patch) m._arcpatch_request_set_patch(request, string(patch));
    for (const file of files) m._arcpatch_request_add_file(request, string(file));
    m._arcpatch_request_set_dry_run(request, dryRun ? 1 : 0);
    const kindsAt = m._malloc(4 * kinds.length);
    strings.push(kindsAt);
    m.HEAP32.set(kinds, kindsAt >> 2);
    m._arcpatch_request_keep_events(request, kindsAt, kinds.length);
    const progress = onProgress ? this.progressFunction(store, onProgress) : 0;
    if (progress) m._arcpatch_request_set_progress(request, progress, 0);
    const result = m._arcpatch_run(request);
    try {
      return {
        status: m._arcpatch_result_status(result),
        failure: this.failureOf(result),
        events: this.eventsOf(result)
      };
    } finally {
      m._arcpatch_result_free(result);
      m._arcpatch_request_free(request);
      if (progress) m.removeFunction(progress);
      store.onCall = null;
      strings.forEach((at) => m._free(at));
    }
  }

  // The library tells progress as its counts change; through stretches where nothing it counts
  // changes (the journal of a movie's old data, the old data an apply codes and keeps beside the
  // archive) it still calls the store, and there the last progress is told again, so that the
  // page hears from a run that cannot give way to its timers at least every RUN_BEAT_MS.
  progressFunction(store, onProgress) {
    let last = null;
    let told = 0;
    const tell = (progress) => {
      last = progress;
      told = Date.now();
      onProgress(progress);
    };
    store.onCall = () => {
      if (last && Date.now() - told >= RUN_BEAT_MS) tell({...last});
    };
    return this.module.addFunction((at) => tell(readProgress(this.module, at)), 'vii');
  }

  failureOf(result) {
    const m = this.module;
    const failure = m._arcpatch_result_failure(result);
    if (failure === 0) return null;
    const entries = [];
    for (let i = 0; i < m._arcpatch_failure_entry_count(failure); ++i) {
      entries.push(m._arcpatch_failure_entry(failure, i));
    }
    return {
      kind: FAILURE_KINDS[m._arcpatch_failure_kind_of(failure)] ?? 'unknown',
      file: m.UTF8ToString(m._arcpatch_failure_file(failure)),
      message: m.UTF8ToString(m._arcpatch_failure_message(failure)),
      damage: m.UTF8ToString(m._arcpatch_failure_damage(failure)),
      entries,
    };
  }

  eventsOf(result) {
    const m = this.module;
    const events = [];
    for (let i = 0; i < m._arcpatch_result_event_count(result); ++i) {
      events.push(readEvent(m, m._arcpatch_result_event(result, i)));
    }
    return events;
  }
}

function checkMode(mode) {
  if (mode !== 'apply' && mode !== 'revert') {
    throw new Error(`no such mode: ${mode} (apply or revert)`);
  }
}

// The verdicts and what the command line prints beside them (programs/cli/apply_report.cpp,
// revert_report.cpp): `lines` are its standard output, `messages` its standard error, where the
// failure's own line comes last.
function reportOf(events, store, dryRun) {
  const verdicts = [];
  const lines = [];
  const messages = [];
  let refused = false;
  for (const event of events) {
    if (event.kind === EVENT.VERDICT) {
      // An apply of a patch for several releases names the release that the entry holds.
      const release = event.name !== null ? ` (release ${event.name})` : '';
      const line = `entry ${event.entry}: ${event.text}${release}`;
      verdicts.push({
        entry: event.entry,
        verdict: VERDICTS[event.verdict],
        text: event.text,
        size: event.size,
        reason: event.reason,
        line
      });
      if (REFUSING_VERDICTS.includes(event.verdict)) {
        refused = true;
        messages.push(`arcpatch: ${store.patchPath}: ${event.reason}`);
      }
      if (event.verdict <= 2) lines.push(line);
    } else if (event.kind === EVENT.IDENTITY_DIFFERS && refused) {
      messages.push(
          `arcpatch: ${store.patchPath}: made for ${event.name} of ${event.count} ` +
          `entries (fingerprint ${event.fingerprint}), but ${store.archivePath} has ` +
          `${event.archiveEntries} entries (fingerprint ${event.archiveFingerprint})`);
    } else if (event.kind === EVENT.NOTHING_TO_APPLY) {
      lines.push(
          `${store.patchPath}: every entry holds its new data already: ` +
          `${store.archivePath}${dryRun ? ' would not change' : ' is unchanged'}`);
    } else if (event.kind === EVENT.TAIL_CUT) {
      lines.push(
          `${store.patchPath}: ${store.archivePath}${dryRun ? ' would be' : ' is'} cut from ` +
          `${event.size} to ${event.oldSize} bytes: the new data it appended ended it`);
    } else if (event.kind === EVENT.LEFT_UNREFERENCED && event.count > 0) {
      lines.push(
          `${store.patchPath}: ${event.bytes} bytes of the new data of ${event.count} ` +
          `${event.count === 1 ? 'entry' : 'entries'}${dryRun ? ' would stay' : ' stay'} in ` +
          `${store.archivePath}, unreferenced`);
    }
  }
  return {verdicts, lines, messages};
}
