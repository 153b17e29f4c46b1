// A patch the page must not apply: damaged, cut short, or made for another archive. Each is
// refused in the command line's words before anything is written, and the player's archive
// keeps every byte.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {buildArchive, makeCase, originalEntries} from './fixtures.mjs';
import {launch, openPage, screenshot, serve, siteDir, tempDir} from './harness.mjs';
import {dropArchive, dropPatch, refusal, run} from './steps.mjs';

let dir, made, server, browser;

before(async () => {
  dir = tempDir('refusal');
  made = makeCase(dir);
  server = await serve({'': siteDir});
  browser = await launch({writableOrigins: [server.origin]});
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

function writeCase(name, bytes) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}

function flipped(bytes, at) {
  const copy = Buffer.from(bytes);
  copy[at] ^= 0x40;
  return copy;
}

const patchBytes = () => fs.readFileSync(made.patch);

// The patch is refused as soon as it is chosen: the page lists nothing of it.
const hostilePatches = [
  {
    name: 'a flipped bit in the coded data',
    bytes: () => flipped(patchBytes(), patchBytes().length - 20)
  },
  {name: 'a patch cut short', bytes: () => patchBytes().subarray(0, 100)},
  {name: 'a file that is no patch', bytes: () => Buffer.from('not a patch at all\n'.repeat(10))},
];

for (const hostile of hostilePatches) {
  test(`${hostile.name} is refused, and the archive is unchanged`, async () => {
    const page = await openPage(browser, `${server.origin}/`);
    const patch = writeCase('hostile.arcpatch', hostile.bytes());
    const archive = writeCase('player.arc', fs.readFileSync(made.archive));
    await dropPatch(page, patch);
    const shown = await page.$eval('#patch-name', (element) => element.textContent);
    assert.match(shown, /^arcpatch: hostile\.arcpatch: /);
    assert.equal(await page.$eval('#patch-about', (element) => element.hidden), true);
    await dropArchive(page, archive);
    assert.notEqual(await refusal(page), null);
    assert.equal(await page.$eval('#go', (button) => button.disabled), true);
    assert.ok(fs.readFileSync(archive).equals(fs.readFileSync(made.archive)));
    await page.close();
  });
}

test(
    'a patch made for another archive is refused entry by entry, and the archive is unchanged',
    async () => {
      const page = await openPage(browser, `${server.origin}/`);
      const other = buildArchive(originalEntries(1));
      const archive = writeCase('other.arc', other);
      await dropPatch(page, made.patch);
      await dropArchive(page, archive);
      const shown = await refusal(page);
      assert.match(shown, /^arcpatch: /m);
      const verdicts =
          await page.$$eval('#verdicts li', (items) => items.map((item) => item.className));
      assert.ok(verdicts.includes('does-not-match'), verdicts.join());
      assert.equal(await page.$eval('#go', (button) => button.disabled), true);
      await screenshot(page, 'refused-mismatch');
      assert.ok(fs.readFileSync(archive).equals(other));
      await page.close();
    });

test('an archive changed on the disk after it was chosen is not written', async () => {
  const page = await openPage(browser, `${server.origin}/`);
  const archive = writeCase('changed.arc', fs.readFileSync(made.archive));
  await dropPatch(page, made.patch);
  await dropArchive(page, archive);
  const changed =
      Buffer.concat([fs.readFileSync(made.archive), Buffer.from('another program wrote this')]);
  fs.writeFileSync(archive, changed);
  const outcome = await run(page);
  assert.equal(outcome.done, false, outcome.text);
  assert.match(outcome.text, /^arcpatch: changed\.arc: /);
  assert.ok(fs.readFileSync(archive).equals(changed));
  await page.close();
});
