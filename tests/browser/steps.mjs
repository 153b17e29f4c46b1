// What a player does on the page, one step at a time, and what the page shows after each.

import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { dropFile, nativeArcpatch } from './harness.mjs';

export async function dropPatch(page, file) {
  await dropFile(page, '#patch-pick', file);
  await page.waitForFunction(() => !document.getElementById('patch-about').hidden ||
    document.getElementById('patch-name').classList.contains('refusal'));
}

export async function dropArchive(page, file) {
  await dropFile(page, '#archive-pick', file);
  await waitForCheck(page);
}

export async function waitForCheck(page) {
  await page.waitForFunction(() => !document.getElementById('check').hidden &&
    (document.querySelectorAll('#verdicts li').length > 0 || !document.getElementById('refusal').hidden));
}

export function verdictLines(page) {
  return page.$$eval('#verdicts li', (items) => items.map((item) => item.textContent));
}

export function refusal(page) {
  return page.$eval('#refusal', (element) => (element.hidden ? null : element.textContent));
}

export async function chooseMode(page, mode) {
  await page.click(`input[name="mode"][value="${mode}"]`);
  await page.waitForFunction((wanted) => document.getElementById('go').textContent.includes(wanted),
    {}, mode === 'apply' ? 'Apply' : 'back out');
  await waitForCheck(page);
}

// Clicks the button and waits for the outcome, done or refused.
export async function run(page) {
  await page.click('#go');
  await page.waitForFunction(() => document.getElementById('outcome').textContent !== '', { timeout: 300_000 });
  return page.$eval('#outcome', (element) => ({ text: element.textContent, done: element.className === 'done' }));
}

// What the command line's dry run prints for the same patch and archive, run in their folder
// so that it names them as the page does.
export function cliLines(mode, patch, archive) {
  const args = ['-n', `--${mode}=${path.relative(path.dirname(archive), patch)}`, path.basename(archive)];
  const { stdout } = spawnSync(nativeArcpatch, args, { cwd: path.dirname(archive), encoding: 'utf8' });
  return stdout.split('\n');
}

export function cliVerdicts(mode, patch, archive) {
  return cliLines(mode, patch, archive).filter((line) => /^entry \d+: /.test(line));
}

export function notes(page) {
  return page.$$eval('#check-notes p', (items) => items.map((item) => item.textContent));
}
