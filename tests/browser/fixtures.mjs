// Archives and patches the tests make for themselves: an archive laid out as docs/format.md
// says (entry count, skip block, entry table, data), edits of some of its entries, and the patch
// the command line makes of them.

import fs from 'node:fs';
import path from 'node:path';

import {arcpatch} from './harness.mjs';

const movieMarker = Buffer.from('ENIC');

export function buildArchive(entries) {
  const count = entries.length;
  const dataStart = 4 + 16 * count;
  const head = Buffer.alloc(dataStart);
  head.writeInt32LE(count, 0);
  let offset = dataStart;
  entries.forEach((content, index) => {
    head.writeUInt32LE(0x1000 + index, 4 + 4 * index);
    const record = 4 + 4 * count + 12 * index;
    head.writeInt32LE(content.length, record);
    head.writeInt32LE(offset, record + 4);
    head.writeUInt32LE(0xc0de0000 + index, record + 8);
    offset += content.length;
  });
  return Buffer.concat([head, ...entries]);
}

function text(seed, length) {
  const line = `line ${seed}: the knight speaks to the mayor. `;
  return Buffer.from(line.repeat(Math.ceil(length / line.length)).slice(0, length));
}

function movie(seed, length) {
  const body = Buffer.alloc(length - movieMarker.length);
  for (let at = 0; at < body.length; at += 1) body[at] = (at * 31 + seed) & 0xff;
  return Buffer.concat([movieMarker, body]);
}

// Six texts and a movie; `variant` changes every entry, for an archive a patch was not made for.
export function originalEntries(variant = 0) {
  const entries = [0, 1, 2, 3, 4, 5].map((index) => text(index + variant * 10, 200 + 37 * index));
  entries.push(movie(variant, 64 * 1024));
  return entries;
}

// Entries 1 and 4 get longer translations, entry 6 (the movie) is re-encoded in place.
export function editedEntries(entries) {
  return new Map([
    [1, Buffer.from('Appuyez sur START pour jouer, chevalier.\n'.repeat(20))],
    [4, Buffer.from('Le maire parle au chevalier.\n'.repeat(30))],
    [6, movie(99, entries[6].length)],
  ]);
}

// Writes the archive and its edits into `dir` and makes the patch with the command line.
// A revertible patch carries the movie's old data, so that the page can take it back out.
export function makeCase(
    dir,
    {name = 'game.arc', description = 'French text, new opening movie', revertible = false} = {}) {
  const entries = originalEntries();
  const archive = path.join(dir, name);
  fs.writeFileSync(archive, buildArchive(entries));
  const edits = path.join(dir, 'edits');
  fs.mkdirSync(edits);
  for (const [index, data] of editedEntries(entries)) {
    fs.writeFileSync(path.join(edits, `${String(index).padStart(5, '0')}.raw`), data);
  }
  const patch = path.join(dir, 'fr.arcpatch');
  const options = revertible ? ['--revertible'] : [];
  arcpatch(
      `--make-patch=${patch}`, `--description=${description}`, ...options, '-C', edits, archive);
  return {archive, patch, entries};
}

// What the command line's --apply (or --revert) of the patch makes of a copy of the archive.
export function expectedBytes(archive, patch, mode = 'apply') {
  const copy = `${archive}.expected-${mode}`;
  fs.copyFileSync(archive, copy);
  arcpatch(`--${mode}=${patch}`, copy);
  const bytes = fs.readFileSync(copy);
  const dir = path.dirname(copy);
  for (const left of fs.readdirSync(dir).filter((name) => name.startsWith(path.basename(copy)))) {
    fs.rmSync(path.join(dir, left));
  }
  return bytes;
}

export function copyInto(dir, file, name = path.basename(file)) {
  const target = path.join(dir, name);
  fs.copyFileSync(file, target);
  return target;
}

// An archive of one movie of `size` bytes and a short text, sparse on the disk, and a patch
// that rewrites a few bytes of each of the movie's stretches: large to write, cheap to make.
export function makeMovieCase(dir, size) {
  const archive = path.join(dir, 'movie.arc');
  const head = Buffer.alloc(4 + 16 * 2);
  head.writeInt32LE(2, 0);
  const start = 4096;
  [[size, start], [16, start + size]].forEach(([length, offset], index) => {
    head.writeInt32LE(length, 12 + 12 * index);
    head.writeInt32LE(offset, 16 + 12 * index);
  });
  const fd = fs.openSync(archive, 'w');
  fs.writeSync(fd, head, 0, head.length, 0);
  fs.writeSync(fd, Buffer.from('ENIC old movie'), 0, 14, start);
  fs.writeSync(fd, Buffer.from('a short text....'), 0, 16, start + size);
  fs.closeSync(fd);
  const edits = path.join(dir, 'movie-edits');
  fs.mkdirSync(edits);
  const movie = fs.openSync(path.join(edits, '00000.raw'), 'w');
  for (let at = 0; at < size; at += 16 << 20)
    fs.writeSync(movie, Buffer.from(`ENIC frame ${at}`), 0, undefined, at);
  fs.ftruncateSync(movie, size);
  fs.closeSync(movie);
  const patch = path.join(dir, 'movie.arcpatch');
  arcpatch(`--make-patch=${patch}`, '-C', edits, archive);
  return {archive, patch};
}
