// The site as a group would try it before uploading: served by python3 -m http.server, with no
// headers of ours, the page loads, applies and writes what --apply writes.

import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import {after, before, test} from 'node:test';

import {copyInto, expectedBytes, makeCase} from './fixtures.mjs';
import {launch, openPage, siteDir, tempDir} from './harness.mjs';
import {dropArchive, dropPatch, run} from './steps.mjs';

let dir, made, server, browser, origin;

// Port 0: the system picks a free one, which the server names in its first line.
function startPythonServer() {
  const child = spawn(
      'python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', siteDir]);
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.stdout.on('data', (chunk) => {
      const port = /port (\d+)/.exec(String(chunk))?.[1];
      if (port) resolve({child, origin: `http://127.0.0.1:${port}`});
    });
  });
}

before(async () => {
  dir = tempDir('static-host');
  made = makeCase(dir);
  ({child: server, origin} = await startPythonServer());
  browser = await launch({writableOrigins: [origin]});
});

after(async () => {
  await browser?.close();
  server?.kill();
  fs.rmSync(dir, {recursive: true, force: true});
});

test('the site works from python3 -m http.server', async () => {
  const page = await openPage(browser, `${origin}/`);
  await dropPatch(page, made.patch);
  const archive = copyInto(dir, made.archive, 'player.arc');
  await dropArchive(page, archive);
  const outcome = await run(page);
  assert.ok(outcome.done, outcome.text);
  assert.ok(fs.readFileSync(archive).equals(expectedBytes(made.archive, made.patch)));
  assert.deepEqual(page.problems, []);
});
