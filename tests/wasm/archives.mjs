// Archives and replacement files for the WebAssembly engine's tests, laid out as docs/format.md
// describes the archive: the entry count, a skip block of 4 bytes an entry, the table of
// (size, offset, opaque) records, then the data.
import fs from 'node:fs';
import path from 'node:path';

// Bytes that differ from entry to entry and from version to version, the same on every run.
export function bytesOf(seed, length) {
  const bytes = Buffer.alloc(length);
  let state = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i < length; ++i) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    bytes[i] = (state >>> 0) & 0x3f;  // compressible, as game data often is
  }
  return bytes;
}

// Movie data: it holds the marker ENIC, so a patch writes it over the entry's old data.
export function movieOf(seed, length) {
  const bytes = bytesOf(seed, length);
  bytes.write('ENIC', 0, 'latin1');
  return bytes;
}

export function writeArchive(file, datas) {
  const count = datas.length;
  const table = Buffer.alloc(4 + 16 * count);
  table.writeInt32LE(count, 0);
  let offset = table.length;
  datas.forEach((data, index) => {
    const at = 4 + 4 * count + 12 * index;
    table.writeInt32LE(data.length, at);
    table.writeInt32LE(offset, at + 4);
    table.writeUInt32LE(0xa0000000 + index, at + 8);
    offset += data.length;
  });
  fs.writeFileSync(file, Buffer.concat([table, ...datas]));
}

export function writeReplacements(folder, replacements) {
  fs.mkdirSync(folder, {recursive: true});
  for (const [entry, data] of Object.entries(replacements)) {
    fs.writeFileSync(path.join(folder, `${String(entry).padStart(5, '0')}.raw`), data);
  }
}

// The translation: most entries keep their data, some get longer or shorter text (appended), two
// movies are replaced in place.
export function translation(folder) {
  const datas = [];
  for (let i = 0; i < 40; ++i)
    datas.push(i % 13 === 5 ? movieOf(i, 9000) : bytesOf(i, 200 + 37 * i));
  const replacements = {};
  for (const i of [1, 2, 7, 11, 20, 33, 39]) replacements[i] = bytesOf(1000 + i, 150 + 53 * i);
  replacements[5] = movieOf(2005, 8500);
  replacements[18] = movieOf(2018, 9000);
  writeArchive(path.join(folder, 'game.arc'), datas);
  writeReplacements(path.join(folder, 'translation'), replacements);
  return {datas, replacements};
}
