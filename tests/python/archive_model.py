"""The archive format as docs/format.md describes it, written apart from the library: the
tests make their archives with it and check the library's work against it."""

import struct

ALIGN = 256
MARKER = b"ENIC"


def archive_bytes(entries, skip=b""):
    """An archive of `entries`, each (data, opaque), their data laid out in order after the
    table. `skip` fills the skip block (4 bytes an entry; zero bytes when short)."""
    count = len(entries)
    head = 4 + 16 * count
    table = []
    offset = head
    for data, opaque in entries:
        table.append(struct.pack("<iiI", len(data), offset, opaque))
        offset += len(data)
    skip_block = skip.ljust(4 * count, b"\0")[:4 * count]
    return (struct.pack("<i", count) + skip_block + b"".join(table)
            + b"".join(data for data, _ in entries))


def records(archive):
    """The (size, offset, opaque) records of an archive's table."""
    (count,) = struct.unpack_from("<i", archive, 0)
    start = 4 + 4 * count
    return [struct.unpack_from("<iiI", archive, start + 12 * index) for index in range(count)]


def entry_data(archive, index):
    size, offset, _ = records(archive)[index]
    return archive[offset:offset + size]


def is_movie(data):
    return MARKER in data


def patched(archive, replacements):
    """The archive a patch run leaves: each replacement (index -> data) in index order, a movie
    over its entry's old data, any other appended on the next 256-byte boundary with zero bytes
    up to the boundary after it."""
    result = bytearray(archive)
    (count,) = struct.unpack_from("<i", archive, 0)
    table = 4 + 4 * count
    for index in sorted(replacements):
        data = replacements[index]
        size, offset, opaque = struct.unpack_from("<iiI", result, table + 12 * index)
        if is_movie(data):
            result[offset:offset + len(data)] = data
        else:
            offset = -(-len(result) // ALIGN) * ALIGN
            end = -(-(offset + len(data)) // ALIGN) * ALIGN
            result += bytes(offset - len(result)) + data + bytes(end - offset - len(data))
        struct.pack_into("<iiI", result, table + 12 * index, len(data), offset, opaque)
    return bytes(result)
