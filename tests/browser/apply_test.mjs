// A player applies a patch in place and takes it back out, as the page leads them; the archive
// must come out byte for byte as the command line's --apply and --revert make it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {copyInto, expectedBytes, makeCase} from './fixtures.mjs';
import {launch, openPage, screenshot, serve, siteDir, tempDir} from './harness.mjs';
import {chooseMode, cliLines, cliRunLines, cliVerdicts, dropArchive, dropPatch, notes, run, verdictLines} from './steps.mjs';

let dir, made, server, browser, page;

before(async () => {
  dir = tempDir('apply');
  made = makeCase(dir, {revertible: true});
  server = await serve({'': siteDir});
  browser = await launch({writableOrigins: [server.origin]});
  page = await openPage(browser, `${server.origin}/`);
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

test('the page shows what the patch is, as -t does', async () => {
  await screenshot(page, '1-start');
  await dropPatch(page, made.patch);
  const description = await page.$eval('#patch-description', (element) => element.textContent);
  assert.equal(description, 'French text, new opening movie');
  const entries = await page.$$eval(
      '#patch-entries tbody tr', (rows) => rows.map((row) => row.cells[0].textContent));
  assert.deepEqual(entries, ['1', '4', '6']);
  const facts = await page.$eval('#patch-facts', (element) => element.textContent);
  assert.match(facts, /game\.arc/);
  await screenshot(page, '2-patch');
});

test(
    'each verdict reads as the command line says it, and the apply writes what --apply writes',
    async () => {
      const archive = copyInto(dir, made.archive, 'player.arc');
      await dropArchive(page, archive);
      assert.deepEqual(await verdictLines(page), cliVerdicts('apply', made.patch, made.archive));
      assert.equal(await statusLine(page), cliStatus(made.patch, archive));
      assert.match(await statusLine(page), /: not applied: 3 entries$/);
      await screenshot(page, '3-verdicts');
      const outcome = await run(page);
      await screenshot(page, '4-applied');
      assert.ok(outcome.done, outcome.text);
      assert.ok(
          fs.readFileSync(archive).equals(expectedBytes(made.archive, made.patch)),
          'the bytes of --apply');
      assert.deepEqual(fs.readdirSync(dir).filter((name) => name.endsWith('.crswap')), []);
      assert.deepEqual(await verdictLines(page), cliVerdicts('apply', made.patch, archive));
      assert.equal(await statusLine(page), cliStatus(made.patch, archive));
      assert.match(await statusLine(page), /: applied: 3 entries$/);
    });

// What the page says of the patch on the archive, and what --status says.
function statusLine(page) {
  return page.$eval('#status-line', (element) => element.textContent);
}

function cliStatus(patch, archive) {
  return `On this archive: ${cliLines('status', patch, archive, [])[0]}`;
}

test('revert takes the patch back out, as --revert does', async () => {
  const archive = path.join(dir, 'player.arc');
  const applied = path.join(dir, 'applied.arc');
  fs.writeFileSync(applied, expectedBytes(made.archive, made.patch));
  const reverted = expectedBytes(applied, made.patch, 'revert');
  await chooseMode(page, 'revert');
  const kinds = await page.$$eval('#verdicts li', (items) => items.map((item) => item.className));
  assert.deepEqual(kinds, ['revert', 'revert', 'revert']);
  // The patch's data ends the archive, so the revert cuts it off and says so.
  const cut =
      cliRunLines('revert', made.patch, archive).filter((line) => line.includes(' cut from '));
  assert.equal(cut.length, 1);
  assert.deepEqual(await notes(page), cut);
  await screenshot(page, '5-revert');
  const outcome = await run(page);
  assert.ok(outcome.done, outcome.text);
  assert.ok(fs.readFileSync(archive).equals(reverted), 'the bytes of --revert');
  assert.deepEqual(page.problems, []);
});
