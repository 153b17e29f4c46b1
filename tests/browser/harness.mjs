// What every browser test needs: Debian's chromium started as this closed machine allows, the
// built site served from a local server, files given to the page as a player gives them, and
// screenshots kept beside the build.

import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const here = path.dirname(new URL(import.meta.url).pathname);
export const sourceDir = path.resolve(here, '../..');
export const siteDir = process.env.ARCPATCH_WEB_SITE ?? path.join(sourceDir, 'build/web/site');
export const nativeArcpatch =
    process.env.ARCPATCH_NATIVE ?? path.join(sourceDir, 'build/default/arcpatch');
export const artefactDir =
    process.env.ARCPATCH_WEB_ARTEFACTS ?? path.join(sourceDir, 'build/web/screenshots');

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('chromium is not on PATH (tools/install-deps web installs it); or set CHROMIUM');
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
};

// Serves each folder under its prefix ('' for the site), as a static host would: no headers of
// its own beyond the content type.
export async function serve(folders) {
  const server = http.createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const prefix = Object.keys(folders)
                       .sort((a, b) => b.length - a.length)
                       .find((key) => urlPath.startsWith(`${key}/`));
    const file = path.join(folders[prefix], path.normalize(urlPath.slice(prefix.length)));
    const target = file.endsWith(path.sep) ? path.join(file, 'index.html') : file;
    if (!target.startsWith(folders[prefix]) || !fs.existsSync(target)) {
      response.writeHead(404).end('not found');
      return;
    }
    response.writeHead(
        200, {'content-type': types[path.extname(target)] ?? 'application/octet-stream'});
    fs.createReadStream(target).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {origin, close: () => new Promise((resolve) => server.close(resolve))};
}

// No prompt can be answered in headless Chromium, so the new profile allows the page's origin
// to write the files the player gives it, as the player would once they said yes.
function writeProfile(origins) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'arcpatch-chromium-'));
  const allowed = Object.fromEntries(origins.map((origin) => [`${origin},*`, {setting: 1}]));
  const preferences = {
    profile: {content_settings: {exceptions: {file_system_write_guard: allowed}}}
  };
  fs.mkdirSync(path.join(dir, 'Default'));
  fs.writeFileSync(path.join(dir, 'Default', 'Preferences'), JSON.stringify(preferences));
  return dir;
}

// The machine's network is closed: everything that would reach out at start is off.
export async function launch({writableOrigins = []} = {}) {
  const userDataDir = writeProfile(writableOrigins);
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    userDataDir,
    args,
    protocolTimeout: 600_000,
  });
  // The profile goes once the browser has exited, not at disconnection, while it still writes.
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(userDataDir, {recursive: true, force: true, maxRetries: 5});
  };
  return browser;
}

export async function openPage(browser, url, {beforeLoad} = {}) {
  const page = await browser.newPage();
  await page.setViewport({width: 900, height: 1000});
  if (beforeLoad) await page.evaluateOnNewDocument(beforeLoad);
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', {timeout: 60_000});
  page.problems = problems;
  return page;
}

// A file dropped on an element, as the player drags it from their file manager: the page gets
// a File and, in Chromium, a handle on the file where it is.
export async function dropFile(page, selector, file) {
  const element = await page.$(selector);
  // The drag lands at a point of the viewport: the element must be on the screen.
  await element.evaluate((target) => target.scrollIntoView({block: 'center'}));
  const box = await element.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const data = {items: [], files: [path.resolve(file)], dragOperationsMask: 1};
  const session = await page.createCDPSession();
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await session.send('Input.dispatchDragEvent', {type, x, y, data});
  }
  await session.detach();
}

// The file input of the browsers without a file handle: the button opens it, and the test
// answers the file chooser.
export async function chooseWithInput(page, buttonSelector, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(buttonSelector)]);
  await chooser.accept([path.resolve(file)]);
}

export async function screenshot(page, name) {
  fs.mkdirSync(artefactDir, {recursive: true});
  await page.screenshot({path: path.join(artefactDir, `${name}.png`), fullPage: true});
}

export function arcpatch(...args) {
  return execFileSync(nativeArcpatch, args, {encoding: 'utf8'});
}

export function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `arcpatch-web-${name}-`));
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
