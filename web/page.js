// The page: the player chooses a patch and an archive, sees what the patch is and what it would
// do to each entry, then the engine runs it and the page writes the player's file. The engine's
// code comes before this file in the one module served, so startEngine is in scope; the build
// runs this file only where there is a document, not in the engine's worker.

const page = {
  engine: null,
  patch: null,
  archive: null,
  archiveHandle: null,
  staged: null,
  downloaded: null,
  running: 0,
  busy: false,
};

const byId = (id) => document.getElementById(id);

// Lists longer than this start folded, so that the next step stays in sight.
const OPEN_LIST_LENGTH = 12;

function mode() {
  return document.querySelector('input[name="mode"]:checked').value;
}

// Sizes as the player reads them: bytes up to a KiB, then one decimal.
function formatBytes(count) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = count;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(count)} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

function formatSeconds(seconds) {
  if (!Number.isFinite(seconds)) return '…';
  if (seconds < 60) return `${Math.ceil(seconds)} s`;
  const minutes = Math.floor(seconds / 60);
  return `${minutes} min ${Math.ceil(seconds - minutes * 60)} s`;
}

function refusalText(failure) {
  return failure.file ? `arcpatch: ${failure.file}: ${failure.message}` :
                        `arcpatch: ${failure.message}`;
}

// The command line's standard error where the engine gives it, its failure line last.
function showRefusal(result) {
  const refusal = byId('refusal');
  refusal.hidden = !result.failure;
  const lines = result.messages?.length ? result.messages : [refusalText(result.failure ?? {})];
  refusal.textContent = result.failure ? lines.join('\n') : '';
}

// --- choosing files --------------------------------------------------------------------------

// A picker's handle lets the page write the archive where it is; without one (Firefox, Safari)
// the file input gives a File, and the patched archive becomes a download.
async function pickWithPicker() {
  try {
    const [handle] = await window.showOpenFilePicker();
    return {file: await handle.getFile(), handle};
  } catch (error) {
    if (error.name === 'AbortError') return null;
    throw error;
  }
}

function pickWithInput(input) {
  return new Promise((resolve) => {
    input.onchange = () => resolve(input.files[0] ? {file: input.files[0], handle: null} : null);
    input.value = '';
    input.click();
  });
}

async function choose(kind) {
  const input = byId(`${kind}-input`);
  const picked =
      'showOpenFilePicker' in window ? await pickWithPicker() : await pickWithInput(input);
  if (picked) await chosen(kind, picked);
}

// getAsFileSystemHandle must be called while the drop event runs: the items are gone after.
function droppedFile(event) {
  const item = event.dataTransfer.items[0];
  if (!item || item.kind !== 'file') return null;
  const handle = item.getAsFileSystemHandle ? item.getAsFileSystemHandle() : Promise.resolve(null);
  return {file: item.getAsFile(), handle};
}

function acceptDrops(kind) {
  const zone = byId(`${kind}-pick`);
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('drag-over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('drag-over'));
  zone.addEventListener('drop', async (event) => {
    event.preventDefault();
    zone.classList.remove('drag-over');
    const dropped = droppedFile(event);
    if (!dropped) return;
    const handle = await dropped.handle.catch(() => null);
    await chosen(kind, {file: dropped.file, handle: handle?.kind === 'file' ? handle : null});
  });
}

async function chosen(kind, {file, handle}) {
  if (page.busy) return;
  byId(`${kind}-name`).textContent = `${file.name} (${formatBytes(file.size)})`;
  if (kind === 'patch') {
    page.patch = file;
    await describePatch();
  } else {
    page.archive = file;
    page.archiveHandle = handle;
  }
  await startOver();
}

// A group links the page with its patch: ?patch=URL, on this site only, so that a link made
// elsewhere cannot put another site's file in front of the player.
async function patchFromAddress() {
  const wanted = new URLSearchParams(location.search).get('patch');
  if (!wanted) return;
  const url = new URL(wanted, location.href);
  if (url.origin !== location.origin) {
    showPatchProblem(`the patch ${url.href} is on another site; this page takes patches from ${
        location.origin} only`);
    return;
  }
  const response = await fetch(url).catch(() => null);
  if (!response || !response.ok) {
    showPatchProblem(
        `the patch ${url.href} could not be loaded${response ? ` (${response.status})` : ''}`);
    return;
  }
  const name = decodeURIComponent(url.pathname.split('/').pop()) || 'patch';
  await chosen('patch', {file: new File([await response.blob()], name), handle: null});
}

function showPatchProblem(text) {
  const name = byId('patch-name');
  name.textContent = text;
  name.classList.add('refusal');
}

// --- what the patch is ------------------------------------------------------------------------

function addFact(list, term, value) {
  if (value === undefined || value === null || value === '') return;
  const dt = document.createElement('dt');
  const dd = document.createElement('dd');
  dt.textContent = term;
  dd.textContent = value;
  list.append(dt, dd);
}

function madeForText(madeFor) {
  return `${madeFor.name} (${madeFor.entries} entries, fingerprint ${madeFor.fingerprint})`;
}

function entryRow(entry) {
  const row = document.createElement('tr');
  const cells = [entry.entry, formatBytes(entry.oldSize), formatBytes(entry.size), entry.placement];
  for (const text of cells) {
    const cell = document.createElement('td');
    cell.textContent = text;
    row.append(cell);
  }
  return row;
}

async function describePatch() {
  const about = await page.engine.describe(page.patch);
  const name = byId('patch-name');
  name.classList.toggle('refusal', Boolean(about.failure));
  if (about.failure) {
    name.textContent = refusalText(about.failure);
    byId('patch-about').hidden = true;
    return;
  }
  byId('patch-description').textContent = about.description || '(no description)';
  const facts = byId('patch-facts');
  facts.replaceChildren();
  addFact(facts, 'Made for', madeForText(about.madeFor));
  addFact(facts, 'Made by', about.madeBy);
  addFact(facts, 'Size', formatBytes(about.size));
  addFact(
      facts, 'Revertible',
      about.revertibleAnywhere ?
          'anywhere' :
          'only where it was applied by the command line: this page cannot take it back out');
  byId('patch-entries').tBodies[0].replaceChildren(...about.entries.map(entryRow));
  byId('entries-summary').textContent = `What the patch changes: ${about.entries.length} ` +
      `${about.entries.length === 1 ? 'entry' : 'entries'}`;
  byId('entries-box').open = about.entries.length <= OPEN_LIST_LENGTH;
  byId('patch-about').hidden = false;
}

// --- the verdicts -----------------------------------------------------------------------------

function verdictItem(verdict) {
  const item = document.createElement('li');
  item.className = verdict.verdict;
  item.textContent = verdict.line;
  return item;
}

// "3 entries: 2 apply, 1 already applied", in the command line's words.
function verdictSummary(verdicts) {
  const counts = new Map();
  for (const verdict of verdicts) counts.set(verdict.text, (counts.get(verdict.text) ?? 0) + 1);
  const parts = [...counts].map(([text, count]) => `${count} ${text}`);
  return `${verdicts.length} ${verdicts.length === 1 ? 'entry' : 'entries'}: ${parts.join(', ')}`;
}

// What the command line prints besides the verdicts, such as "every entry holds its new data
// already".
function noteLines(result) {
  return (result.lines ?? []).filter((line) => !/^entry \d+: /.test(line));
}

function noteItem(line) {
  const item = document.createElement('p');
  item.textContent = line;
  return item;
}

function writeHowText() {
  if (inPlacePossible())
    return `Nothing is written yet: the click writes ${page.archive.name} where it is.`;
  return `This browser cannot write to your file: the patched archive is saved as a download named ${
      page.archive.name}; put it in place of the old one.`;
}

function showVerdicts(asked, result) {
  byId('check').hidden = false;
  byId('verdicts').replaceChildren(...result.verdicts.map(verdictItem));
  byId('verdict-summary').textContent = verdictSummary(result.verdicts);
  byId('verdicts-box').open = result.verdicts.length <= OPEN_LIST_LENGTH;
  byId('check-notes').replaceChildren(...noteLines(result).map(noteItem));
  showRefusal(result);
  const go = byId('go');
  go.textContent = asked === 'apply' ? 'Apply the patch' : 'Take the patch back out';
  go.disabled = result.status !== 0 || Boolean(result.failure) || !(result.overlay?.bytes > 0);
  byId('write-how').textContent = go.disabled ? '' : writeHowText();
}

// Which of the patch is on the archive, as --status says it; the verdicts above say what a run
// would do of each entry. It reads the patch's entries again (a movie's whole data), so the
// progress bar goes on meanwhile, and a click to write waits for it in the engine's queue.
async function showStatus(asked) {
  const told = await page.engine.status(
      {archive: asked.archive, patch: asked.patch, onProgress: progressReporter()});
  const current = asked.archive === page.archive && asked.patch === page.patch;
  if (current) byId('status-line').textContent = told.line ? `On this archive: ${told.line}` : '';
}

async function discardStaged() {
  const overlays = [page.staged?.overlay, page.downloaded].filter(Boolean);
  page.staged = null;
  page.downloaded = null;
  await Promise.all(overlays.map((overlay) => page.engine.discard(overlay).catch(() => {})));
}

// Tells the tests (and assistive tools) when the page is at rest.
function setBusy(busy) {
  document.body.dataset.busy = String(busy);
  byId('run').setAttribute('aria-busy', String(busy));
}

// A new file or mode: what was said of the last ones no longer holds.
async function startOver() {
  showOutcome('', true);
  await stageRun();
}

// The run writes into the engine's overlay only, never into the player's file: its verdicts
// are what the dry run would say, and the click then only writes what it staged. One run
// instead of a dry run and a run, which would read the archive twice.
async function stageRun() {
  if (!page.patch || !page.archive) return;
  const asked = {mode: mode(), archive: page.archive, patch: page.patch};
  await discardStaged();
  byId('go').disabled = true;
  byId('run').hidden = false;
  page.running += 1;
  setBusy(true);
  try {
    const result = await page.engine.run({...asked, onProgress: progressReporter()});
    const current =
        asked.archive === page.archive && asked.patch === page.patch && asked.mode === mode();
    if (!current) {
      if (result.overlay) await page.engine.discard(result.overlay);
      return;
    }
    page.staged = result;
    showVerdicts(asked.mode, result);
    await showStatus(asked);
  } catch (error) {
    showOutcome(
        `arcpatch: ${asked.archive.name}: could not be read (${
            error.message}); nothing was written`,
        false);
  } finally {
    page.running -= 1;
    // A later choice may have started its own run meanwhile.
    if (page.running === 0) setBusy(false);
  }
}

// --- the run and the write --------------------------------------------------------------------

function inPlacePossible() {
  return Boolean(page.archiveHandle) && 'createWritable' in page.archiveHandle;
}

const phaseWords = {
  starting: 'Starting',
  recovering: 'Finishing a run that was cut off',
  checking: 'Checking every entry',
  placing: 'Placing the new data',
  'writing-in-place': 'Writing the movies in place',
  finishing: 'Writing the entry table',
  done: 'Checked: nothing is written to your file yet',
  committing: 'Writing your archive',
};

// Reports bytes, rate and time left. The counts of one run go on across its phases, so the rate
// counts from the first report.
function progressReporter() {
  const started = performance.now();
  return ({phase, done, total}) => {
    const seconds = (performance.now() - started) / 1000;
    const rate = seconds > 0 ? formatBytes(done / seconds) + '/s' : '';
    byId('phase').textContent = phaseWords[phase] ?? phase;
    const bar = byId('progress');
    const figures = byId('figures');
    if (total < 0) {
      bar.removeAttribute('value');
      figures.textContent = [formatBytes(done), rate].filter(Boolean).join(' · ');
      return;
    }
    bar.max = Math.max(total, 1);
    bar.value = done;
    const left =
        done < total && seconds > 0 ? `${formatSeconds((total - done) * seconds / done)} left` : '';
    figures.textContent =
        [`${formatBytes(done)} of ${formatBytes(total)}`, rate, left].filter(Boolean).join(' · ');
  };
}

// The permission is asked while the click still counts as the player's gesture.
async function writePermission() {
  if (!inPlacePossible()) return false;
  const wanted = {mode: 'readwrite'};
  if ((await page.archiveHandle.queryPermission(wanted)) === 'granted') return true;
  return (await page.archiveHandle.requestPermission(wanted)) === 'granted';
}

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
}

// The download reads the overlay's log until it is saved: it is discarded at the next run.
async function writeStaged(inPlace) {
  const {overlay} = page.staged;
  page.staged = null;
  if (inPlace) {
    await page.engine.commitInPlace(page.archiveHandle, overlay, {onProgress: progressReporter()});
    page.archive = await page.archiveHandle.getFile();
    return `Done: ${page.archive.name} is patched where it is.`;
  }
  page.downloaded = overlay;
  download(await page.engine.patchedBlob(page.archive, overlay), page.archive.name);
  return `Done: the patched ${
      page.archive.name} is in your downloads. Put it in place of the old one.`;
}

function showOutcome(text, good) {
  const outcome = byId('outcome');
  outcome.textContent = text;
  outcome.className = good ? 'done' : 'refusal';
}

async function runPatch() {
  page.busy = true;
  setBusy(true);
  byId('go').disabled = true;
  const inPlace = await writePermission().catch(() => false);
  let rewritten = false;
  try {
    showOutcome(await writeStaged(inPlace), true);
    rewritten = inPlace;
  } catch (error) {
    showOutcome(
        `arcpatch: ${page.archive.name}: not written (${error.message}); your archive is as it was`,
        false);
  } finally {
    page.busy = false;
  }
  // The archive in place is the new one now: its verdicts say so.
  if (rewritten)
    await stageRun();
  else
    setBusy(false);
}

// --- start ------------------------------------------------------------------------------------

function wireControls() {
  for (const kind of ['patch', 'archive']) {
    byId(`${kind}-button`).addEventListener('click', () => choose(kind));
    acceptDrops(kind);
  }
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener('change', startOver);
  }
  byId('go').addEventListener('click', runPatch);
  // A file dropped beside the zones would otherwise be opened by the browser in place of the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());
}

async function startPage() {
  wireControls();
  page.engine = await startEngine();
  byId('version').textContent = page.engine.version;
  document.body.dataset.ready = 'true';
  await patchFromAddress();
}

startPage();
