// The page for a player who uses the keyboard or a screen reader: every control has a name, the
// Tab key reaches each step in order, and Enter on the button applies the patch.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import {after, before, test} from 'node:test';

import {copyInto, expectedBytes, makeCase} from './fixtures.mjs';
import {launch, openPage, serve, siteDir, tempDir} from './harness.mjs';
import {dropArchive, dropPatch} from './steps.mjs';

let dir, made, server, browser, page;

before(async () => {
  dir = tempDir('keyboard');
  made = makeCase(dir);
  server = await serve({'': siteDir});
  browser = await launch({writableOrigins: [server.origin]});
  page = await openPage(browser, `${server.origin}/`);
  await dropPatch(page, made.patch);
  await dropArchive(page, copyInto(dir, made.archive, 'player.arc'));
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

function controls(node, found = []) {
  if (['button', 'radio', 'checkbox', 'textbox'].includes(node.role)) found.push(node);
  for (const child of node.children ?? []) controls(child, found);
  return found;
}

test('every control has a name a screen reader can say', async () => {
  const tree = await page.accessibility.snapshot();
  const found = controls(tree);
  assert.ok(found.length >= 5, JSON.stringify(found));
  assert.deepEqual(found.filter((node) => !node.name?.trim()), []);
});

async function tabOrder(count) {
  await page.evaluate(() => document.activeElement?.blur());
  const order = [];
  for (let step = 0; step < count; step += 1) {
    await page.keyboard.press('Tab');
    order.push(
        await page.evaluate(() => document.activeElement.id || document.activeElement.value));
  }
  return order;
}

test('Tab reaches each step in order, and Enter on the button applies the patch', async () => {
  const order = await tabOrder(12);
  const steps = ['patch-button', 'archive-button', 'apply', 'go'].map((id) => order.indexOf(id));
  assert.ok(
      steps.every((at, index) => at >= 0 && (index === 0 || at > steps[index - 1])), order.join());
  while (await page.evaluate(() => document.activeElement.id !== 'go'))
    await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.waitForFunction(
      () => document.getElementById('outcome').className === 'done' &&
          document.body.dataset.busy === 'false');
  const archive = `${dir}/player.arc`;
  assert.ok(fs.readFileSync(archive).equals(expectedBytes(made.archive, made.patch)));
});
