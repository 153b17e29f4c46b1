// What a player does on the page, one step at a time, and what the page shows after each.

import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {dropFile, nativeArcpatch} from './harness.mjs';

export async function dropPatch(page, file) {
  await dropFile(page, '#patch-pick', file);
  await page.waitForFunction(
      () => !document.getElementById('patch-about').hidden ||
          document.getElementById('patch-name').classList.contains('refusal'));
}

export async function dropArchive(page, file) {
  await dropFile(page, '#archive-pick', file);
  await waitForCheck(page);
}

export async function waitForCheck(page) {
  await page.waitForFunction(
      () => document.body.dataset.busy === 'false' && !document.getElementById('check').hidden &&
          (document.querySelectorAll('#verdicts li').length > 0 ||
           !document.getElementById('refusal').hidden));
}

export function verdictLines(page) {
  return page.$$eval('#verdicts li', (items) => items.map((item) => item.textContent));
}

export function refusal(page) {
  return page.$eval('#refusal', (element) => (element.hidden ? null : element.textContent));
}

export async function chooseMode(page, mode) {
  await page.click(`input[name="mode"][value="${mode}"]`);
  await page.waitForFunction(
      (wanted) => document.getElementById('go').textContent.includes(wanted), {},
      mode === 'apply' ? 'Apply' : 'back out');
  await waitForCheck(page);
}

// Clicks the button and waits for the outcome, done or refused.
export async function run(page) {
  await page.click('#go');
  await page.waitForFunction(
      () => document.getElementById('outcome').textContent !== '' &&
          document.body.dataset.busy === 'false',
      {timeout: 300_000});
  return page.$eval(
      '#outcome', (element) => ({text: element.textContent, done: element.className === 'done'}));
}

// What the command line prints for the same patch and archive (by default its dry run), run in
// their folder so that it names them as the page does.
export function cliLines(mode, patch, archive, options = ['-n']) {
  const args = [
    ...options, `--${mode}=${path.relative(path.dirname(archive), patch)}`, path.basename(archive)
  ];
  const {stdout} = spawnSync(nativeArcpatch, args, {cwd: path.dirname(archive), encoding: 'utf8'});
  return stdout.split('\n');
}

// What the command line's real run prints, on copies of the patch and the archive under their
// own names in a folder of their own.
export function cliRunLines(mode, patch, archive) {
  const folder = fs.mkdtempSync(path.join(path.dirname(archive), `cli-${mode}-`));
  fs.copyFileSync(archive, path.join(folder, path.basename(archive)));
  fs.copyFileSync(patch, path.join(folder, path.basename(patch)));
  const lines = cliLines(
      mode, path.join(folder, path.basename(patch)), path.join(folder, path.basename(archive)), []);
  fs.rmSync(folder, {recursive: true});
  return lines;
}

export function cliVerdicts(mode, patch, archive) {
  return cliLines(mode, patch, archive).filter((line) => /^entry \d+: /.test(line));
}

export function notes(page) {
  return page.$$eval('#check-notes p', (items) => items.map((item) => item.textContent));
}
