// A browser without the File System Access API (Firefox, Safari): the page takes the files
// from a file input and saves the patched archive as a download, whose bytes are those of the
// command line's --apply; the player's file is not touched.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {copyInto, expectedBytes, makeCase} from './fixtures.mjs';
import {chooseWithInput, launch, openPage, screenshot, serve, siteDir, tempDir} from './harness.mjs';
import {run, waitForCheck} from './steps.mjs';

let dir, made, server, browser;

before(async () => {
  dir = tempDir('download');
  made = makeCase(dir);
  server = await serve({'': siteDir});
  browser = await launch({writableOrigins: [server.origin]});
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

// What Firefox and Safari lack, taken away before the page's code runs.
function withoutFileSystemAccess() {
  delete window.showOpenFilePicker;
  delete window.showSaveFilePicker;
  delete FileSystemFileHandle.prototype.createWritable;
  delete DataTransferItem.prototype.getAsFileSystemHandle;
}

async function downloadsInto(folder) {
  const session = await browser.target().createCDPSession();
  await session.send(
      'Browser.setDownloadBehavior',
      {behavior: 'allow', downloadPath: folder, eventsEnabled: true});
  return new Promise((resolve, reject) => {
    session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed') resolve(event);
      if (event.state === 'canceled') reject(new Error('the download was cancelled'));
    });
  });
}

test(
    'without a file handle the patched archive is a download with the bytes of --apply',
    async () => {
      const page =
          await openPage(browser, `${server.origin}/`, {beforeLoad: withoutFileSystemAccess});
      const archive = copyInto(dir, made.archive, 'player.arc');
      await chooseWithInput(page, '#patch-button', made.patch);
      await page.waitForFunction(() => !document.getElementById('patch-about').hidden);
      await chooseWithInput(page, '#archive-button', archive);
      await waitForCheck(page);
      const how = await page.$eval('#write-how', (element) => element.textContent);
      assert.match(how, /download/);
      const folder = path.join(dir, 'downloads');
      fs.mkdirSync(folder);
      const downloaded = downloadsInto(folder);
      const outcome = await run(page);
      await downloaded;
      await screenshot(page, 'downloaded');
      assert.ok(outcome.done, outcome.text);
      assert.deepEqual(fs.readdirSync(folder), ['player.arc']);
      assert.ok(fs.readFileSync(path.join(folder, 'player.arc'))
                    .equals(expectedBytes(made.archive, made.patch)));
      assert.ok(
          fs.readFileSync(archive).equals(fs.readFileSync(made.archive)),
          'the player\'s file is untouched');
      await page.close();
    });
