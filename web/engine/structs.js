// The C API's structures as the module lays them out in its memory (include/arcpatch.h; the
// build checks these offsets in web/engine/layout_check.cpp).

function int64At(module, at) {
  return module.HEAPU32[at >> 2] + module.HEAP32[(at >> 2) + 1] * 2 ** 32;
}

function hex64At(module, at) {
  const high = module.HEAPU32[(at >> 2) + 1].toString(16).padStart(8, '0');
  return high + module.HEAPU32[at >> 2].toString(16).padStart(8, '0');
}

function stringAt(module, at) {
  const pointer = module.HEAPU32[at >> 2];
  return pointer === 0 ? null : module.UTF8ToString(pointer);
}

const EVENT = {
  PATCH_LISTED: 32,
  PATCH_ENTRY: 33,
  VERDICT: 70,
  IDENTITY_DIFFERS: 71,
  NOTHING_TO_APPLY: 72,
  LEFT_UNREFERENCED: 73,
  RECORD_RESTORED: 74,
  TAIL_CUT: 75,
  STATUS_ENTRY: 90,
  PATCH_STATUS: 91,
};
const VERDICTS =
    ['apply', 'already-applied', 'does-not-match', 'revert', 'cannot-revert', 'old-data-compacted'];
const ENTRY_IN_PLACE = 1;
const CARRIES_NO_OVERWRITTEN_DATA = 1;

function readEvent(module, at) {
  return {
    kind: module.HEAP32[(at + 4) >> 2],
    entry: module.HEAP32[(at + 8) >> 2],
    name: stringAt(module, at + 12),
    offset: int64At(module, at + 16),
    size: int64At(module, at + 24),
    oldSize: int64At(module, at + 32),
    count: int64At(module, at + 56),
    bytes: int64At(module, at + 64),
    flags: module.HEAPU32[(at + 76) >> 2],
    verdict: module.HEAP32[(at + 84) >> 2],
    text: stringAt(module, at + 92),
    reason: stringAt(module, at + 96),
    madeBy: stringAt(module, at + 100),
    fingerprint: hex64At(module, at + 104),
    archiveFingerprint: hex64At(module, at + 112),
    archiveEntries: int64At(module, at + 120),
    codedSize: int64At(module, at + 136),
  };
}

const PHASES = [
  'starting', 'recovering', 'checking', 'placing', 'writing-in-place', 'extracting', 'making',
  'undoing', 'finishing', 'done'
];

function readProgress(module, at) {
  return {
    phase: PHASES[module.HEAP32[(at + 4) >> 2]] ?? 'unknown',
    done: int64At(module, at + 24),
    total: int64At(module, at + 32),
    seconds: module.HEAPF64[(at + 40) >> 3],
  };
}
