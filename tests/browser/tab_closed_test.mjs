// The player closes the tab while the page writes their archive: the archive must be the old
// one, byte for byte. The movie is large enough that the write takes a while to reach close().

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {after, before, test} from 'node:test';

import {copyInto, makeMovieCase} from './fixtures.mjs';
import {launch, openPage, screenshot, serve, siteDir, sleep, tempDir} from './harness.mjs';
import {dropArchive, dropPatch} from './steps.mjs';

const MOVIE_SIZE = 512 << 20;

let dir, made, server, browser;

before(async () => {
  dir = tempDir('tab-closed');
  made = makeMovieCase(dir, MOVIE_SIZE);
  server = await serve({'': siteDir});
  browser = await launch({writableOrigins: [server.origin]});
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

const sameBytes = (a, b) => spawnSync('cmp', ['--silent', a, b]).status === 0;

test('a tab closed while the page writes the archive leaves the old archive', async () => {
  const page = await openPage(browser, `${server.origin}/`);
  const archive = copyInto(dir, made.archive, 'player.arc');
  await dropPatch(page, made.patch);
  await dropArchive(page, archive);
  await page.click('#go');
  // Past the browser's copy of the file into its swap file: the new bytes are going in.
  await page.waitForFunction(
      () => document.getElementById('phase').textContent === 'Writing your archive' &&
          document.getElementById('progress').value > 0,
      {timeout: 300_000, polling: 10});
  await screenshot(page, 'tab-closed-while-writing');
  const finished = await page.$eval('#outcome', (element) => element.textContent);
  await page.close();
  assert.equal(
      finished, '',
      'the write ended before the tab was closed: the movie is too small for this machine');
  assert.ok(sameBytes(archive, made.archive), 'the archive is the old one');
  for (let tries = 0; fs.readdirSync(dir).some((name) => name.endsWith('.crswap')); tries += 1) {
    assert.ok(tries < 50, 'the browser left its swap file');
    await sleep(100);
  }
});
