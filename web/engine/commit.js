// How a run's overlay becomes the player's file, wherever it is written: the same steps for the
// writable stream of a file the page may write (worker.js), for the Blob of a download, and for
// the tests under node. `overlay` is StoredFile.overlay() of the archive.

// Each write is one slice of the log at most, so that no more than a slice is read at a time.
const COMMIT_SLICE = 8 << 20;

// Truncations first ({ truncate }), then the writes ({ position, at, length }: `length` bytes
// of the log from `at` go to `position`).
function commitSteps(overlay) {
  const steps = [];
  const kept = Math.min(overlay.cutTo, overlay.baseLength);
  if (kept < overlay.baseLength) steps.push({truncate: kept});
  if (overlay.length !== kept) steps.push({truncate: overlay.length});
  for (const range of overlay.ranges) {
    for (let start = range.start; start < range.end; start += COMMIT_SLICE) {
      const length = Math.min(COMMIT_SLICE, range.end - start);
      steps.push({position: start, at: range.at + (start - range.start), length});
    }
  }
  return steps;
}

function commitBytes(overlay) {
  return overlay.ranges.reduce((sum, range) => sum + range.end - range.start, 0);
}

// The patched archive as a list of parts, in order: { base: [start, end] } of the picked file,
// { zeros: length }, or { at, length } of the log.
function patchedParts(overlay) {
  const parts = [];
  const gap = (start, end) => {
    const fromBase = Math.min(end, overlay.cutTo);
    if (start < fromBase) parts.push({base: [start, fromBase]});
    if (Math.max(start, fromBase) < end) parts.push({zeros: end - Math.max(start, fromBase)});
  };
  let position = 0;
  for (const range of overlay.ranges) {
    gap(position, range.start);
    parts.push({at: range.at, length: range.end - range.start});
    position = range.end;
  }
  gap(position, overlay.length);
  return parts;
}
