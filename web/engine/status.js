// Whether the patch is on the archive, as `--status=PATCH ARCHIVE` says it
// (programs/cli/release_report.cpp): a look that reads the entries and writes nothing.

const ENTRY_STATES = ['applied', 'not-applied', 'other-data', 'other-patch'];
const PATCH_STATES = ['applied', 'not-applied', 'partly-applied', 'conflicting'];

// 1234567 as "1,234,567".
function grouped(number) {
  return String(number).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

function entryList(entries) {
  return entries.map(grouped).join(', ');
}

// The command line's line for one patch: "fr.arcpatch: partly applied: applied on 1, 4; not
// applied on 6".
function statusLine(patchEvent, entryEvents) {
  const on = (state) => entryEvents.filter((e) => e.verdict === state).map((e) => e.entry);
  const details = [];
  const others = new Map();
  for (const e of entryEvents.filter((e) => e.verdict === 3)) {
    others.set(e.reason, [...(others.get(e.reason) ?? []), e.entry]);
  }
  for (const [other, entries] of [...others].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    details.push(`with ${other} on ${entryList(entries)}`);
  }
  if (patchEvent.verdict <= 1) {
    details.push(`${grouped(patchEvent.count)} ${patchEvent.count === 1 ? 'entry' : 'entries'}`);
  } else {
    if (on(0).length > 0) details.push(`applied on ${entryList(on(0))}`);
    if (on(1).length > 0) details.push(`not applied on ${entryList(on(1))}`);
  }
  if (on(2).length > 0) details.push(`other data on ${entryList(on(2))}`);
  const conflicting = patchEvent.verdict === 3;
  return details.reduce(
      (line, detail, i) => line + (i === 0 ? (conflicting ? ' ' : ': ') : '; ') + detail,
      `${patchEvent.name}: ${patchEvent.text}`);
}

// `core` an EngineCore; the archive and the patch as the store reads them.
async function patchStatus(core, {archive, patch, onProgress}) {
  const store = await core.storeWith({archive, patch});
  const call = core.call(
      store, MODE.status, {archive: store.archivePath, files: [store.patchPath]},
      [EVENT.STATUS_ENTRY, EVENT.PATCH_STATUS], onProgress);
  await core.release(store);
  const told = call.events.find((event) => event.kind === EVENT.PATCH_STATUS);
  if (!told) return {status: call.status, failure: call.failure};
  const entries = call.events.filter((event) => event.kind === EVENT.STATUS_ENTRY);
  return {
    status: call.status,
    failure: call.failure,
    state: PATCH_STATES[told.verdict],
    text: told.text,
    line: statusLine(told, entries),
    entries: entries.map((e) => ({entry: e.entry, state: ENTRY_STATES[e.verdict]})),
  };
}
