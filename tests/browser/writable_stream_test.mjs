// What the page's all-or-nothing write rests on, shown in Chromium itself: a writable stream of
// a file handle writes into a swap file, and the player's file changes only at close(). A tab
// closed or crashed before that leaves the old bytes.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {dropFile, launch, serve, tempDir} from './harness.mjs';

const probePage = `<!doctype html><meta charset="utf-8"><title>probe</title>
<div id="zone" style="width:400px;height:400px">drop here</div>
<script>
  const zone = document.getElementById('zone');
  zone.addEventListener('dragover', (event) => event.preventDefault());
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    window.dropped = event.dataTransfer.items[0].getAsFileSystemHandle();
  });
  document.body.dataset.ready = 'true';
</script>`;

let dir, server, browser;

before(async () => {
  dir = tempDir('stream');
  fs.mkdirSync(path.join(dir, 'site'));
  fs.writeFileSync(path.join(dir, 'site', 'index.html'), probePage);
  server = await serve({'': path.join(dir, 'site')});
  browser = await launch({writableOrigins: [server.origin]});
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

// Opens a stream on the dropped file and writes new bytes over its start without closing it.
async function writeWithoutClose(file) {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await dropFile(page, '#zone', file);
  await page.waitForFunction(() => window.dropped);
  const state = await page.evaluate(async () => {
    const handle = await window.dropped;
    const permission = await handle.queryPermission({mode: 'readwrite'});
    window.stream = await handle.createWritable({keepExistingData: true});
    await window.stream.write({type: 'write', position: 0, data: 'NEW BYTES'});
    await window.stream.truncate(20);
    return permission;
  });
  assert.equal(state, 'granted');
  return page;
}

function folderHasSwap(file) {
  return fs.readdirSync(path.dirname(file))
      .some((name) => name.startsWith(`${path.basename(file)}.`));
}

async function waitFor(condition) {
  for (let tries = 0; !condition(); tries += 1) {
    assert.ok(tries < 50, 'the browser left the swap file');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const oldBytes = 'OLD ARCHIVE BYTES, AS THE PLAYER HAD THEM';

test('the file keeps its old bytes while the stream is open, and changes at close()', async () => {
  const file = path.join(dir, 'closed.arc');
  fs.writeFileSync(file, oldBytes);
  const page = await writeWithoutClose(file);
  assert.equal(fs.readFileSync(file, 'utf8'), oldBytes);
  assert.ok(folderHasSwap(file), 'the stream writes into a swap file beside the archive');
  await page.evaluate(() => window.stream.close());
  assert.equal(fs.readFileSync(file, 'utf8'), `NEW BYTES${oldBytes.slice(9, 20)}`);
  assert.ok(!folderHasSwap(file));
  await page.close();
});

test('a tab closed before close() leaves the old file', async () => {
  const file = path.join(dir, 'tab-closed.arc');
  fs.writeFileSync(file, oldBytes);
  const page = await writeWithoutClose(file);
  await page.close();
  assert.equal(fs.readFileSync(file, 'utf8'), oldBytes);
  await waitFor(() => !folderHasSwap(file));
});

test('a tab that crashes before close() leaves the old file', async () => {
  const file = path.join(dir, 'crashed.arc');
  fs.writeFileSync(file, oldBytes);
  const page = await writeWithoutClose(file);
  const crashed = new Promise((resolve) => page.once('error', resolve));
  const session = await page.createCDPSession();
  session.send('Page.crash').catch(() => {});
  await crashed;
  assert.equal(fs.readFileSync(file, 'utf8'), oldBytes);
  await page.close();
  assert.equal(fs.readFileSync(file, 'utf8'), oldBytes);
});

test('a tab reloaded before close() leaves the old file', async () => {
  const file = path.join(dir, 'reloaded.arc');
  fs.writeFileSync(file, oldBytes);
  const page = await writeWithoutClose(file);
  await page.reload();
  assert.equal(fs.readFileSync(file, 'utf8'), oldBytes);
  await page.close();
});
