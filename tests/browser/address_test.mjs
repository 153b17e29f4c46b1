// A group links the page with its patch: ?patch=URL on the same site chooses it, so the player
// picks only the archive. A patch on another site is refused without being fetched.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {copyInto, expectedBytes, makeCase} from './fixtures.mjs';
import {launch, openPage, screenshot, serve, siteDir, tempDir} from './harness.mjs';
import {dropArchive, run} from './steps.mjs';

let dir, made, site, elsewhere, browser;

before(async () => {
  dir = tempDir('address');
  made = makeCase(dir);
  fs.mkdirSync(path.join(dir, 'patches'));
  copyInto(path.join(dir, 'patches'), made.patch, 'fr 1.0.arcpatch');
  site = await serve({'': siteDir, '/patches': path.join(dir, 'patches')});
  elsewhere = await serve({'': path.join(dir, 'patches')});
  browser = await launch({writableOrigins: [site.origin]});
});

after(async () => {
  await browser?.close();
  await site?.close();
  await elsewhere?.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

test(
    '?patch= on the same site chooses the patch; the player picks the archive and applies',
    async () => {
      const page = await openPage(browser, `${site.origin}/?patch=patches/fr%201.0.arcpatch`);
      await page.waitForFunction(() => !document.getElementById('patch-about').hidden);
      const name = await page.$eval('#patch-name', (element) => element.textContent);
      assert.match(name, /^fr 1\.0\.arcpatch /);
      await screenshot(page, 'address-patch');
      const archive = copyInto(dir, made.archive, 'player.arc');
      await dropArchive(page, archive);
      const outcome = await run(page);
      assert.ok(outcome.done, outcome.text);
      assert.ok(fs.readFileSync(archive).equals(expectedBytes(made.archive, made.patch)));
      await page.close();
    });

test('?patch= of another site is refused, and nothing is fetched from there', async () => {
  const fetched = [];
  const page = await browser.newPage();
  page.on('request', (request) => fetched.push(request.url()));
  const url = `${elsewhere.origin}/fr%201.0.arcpatch`;
  await page.goto(`${site.origin}/?patch=${encodeURIComponent(url)}`);
  await page.waitForFunction(
      () => document.getElementById('patch-name').classList.contains('refusal'));
  const shown = await page.$eval('#patch-name', (element) => element.textContent);
  assert.match(shown, /another site/);
  assert.equal(await page.$eval('#patch-about', (element) => element.hidden), true);
  assert.deepEqual(fetched.filter((address) => address.startsWith(elsewhere.origin)), []);
  await page.close();
});
