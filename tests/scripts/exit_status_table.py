"""The exit status table says the same in the manual and in docs/exit-status.md, and its
statuses and names are the values of lib/common/exit_status.hpp, which --help (its golden text)
lists in the same order.

    python3 exit_status_table.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

MD_START = "<!-- exit status table: the same rows as the manual's -->"
MD_END = "<!-- end of the exit status table -->"
MAN_START = '.\\" exit status table: the same rows as docs/exit-status.md'
MAN_END = '.\\" end of the exit status table'


def between(lines, start, end, where):
    try:
        first = lines.index(start)
        last = lines.index(end, first)
    except ValueError:
        sys.exit(f"{where}: the exit status table is not marked with {start!r} and {end!r}")
    return lines[first + 1 : last]


def markdown_rows(path):
    lines = between(path.read_text().splitlines(), MD_START, MD_END, path)
    rows = []
    for line in lines[2:]:  # after the header and its rule
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3:
            sys.exit(f"{path}: not a row of three cells: {line!r}")
        rows.append((cells[0], cells[1].strip("`"), cells[2]))
    return lines[0], rows


def plain_roff(text):
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace("\\-", "-").replace("\\(dq", '"').replace("\\(aq", "'")


def manual_rows(path):
    lines = between(path.read_text().splitlines(), MAN_START, MAN_END, path)
    if lines[:1] != [".TS"] or lines[-1:] != [".TE"]:
        sys.exit(f"{path}: the exit status table is not one .TS ... .TE")
    body = iter(lines[1:-1])
    # The options and the column formats, up to the line that ends with a full stop.
    for line in body:
        if line.endswith("."):
            break
    header = next(body)
    rows = []
    for line in body:
        status, name, meaning = line.split("|", 2)
        if meaning == "T{":
            block = []
            for text in body:
                if text == "T}":
                    break
                block.append(text)
            meaning = " ".join(block)
        rows.append((plain_roff(status), plain_roff(name), plain_roff(meaning)))
    return header, rows


def header_values(path):
    """(status, name) of each enumerator, the name the first word of its comment: on its line,
    or the comment lines just before it."""
    values = []
    comment = []
    for line in path.read_text().splitlines():
        stripped = line.strip()
        if stripped.startswith("//"):
            comment.append(stripped[2:].strip())
            continue
        found = re.match(r"exit_\w+ = (\d+),\s*(?://\s*(.*))?$", stripped)
        if found:
            text = found.group(2) if found.group(2) else " ".join(comment)
            name = re.match(r"(\w+):", text)
            if not name:
                sys.exit(f"{path}: the comment of {stripped!r} does not begin with its name")
            status = int(found.group(1))
            values.append(("128+N" if status == 128 else str(status), name.group(1)))
        comment = []
    return values


def help_values(path):
    """(status, name) of each line of --help's exit status section that begins a status."""
    lines = path.read_text().splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("Exit status")), None)
    if start is None:
        sys.exit(f"{path}: no exit status section")
    found = (re.match(r"  (\S+)\s+(\w+):", line) for line in lines[start + 1 :])
    return [(match.group(1), match.group(2)) for match in found if match]


def main():
    source = Path(sys.argv[1])
    md_header, md = markdown_rows(source / "docs" / "exit-status.md")
    man_header, man = manual_rows(source / "docs" / "arcpatch.1.in")
    failed = False
    if md_header.replace(" ", "") != "|status|name|meaning|" or man_header != "status|name|meaning":
        print(f"the headers differ from status, name, meaning: {md_header!r}, {man_header!r}")
        failed = True
    for number, (in_md, in_man) in enumerate(zip(md, man)):
        if in_md != in_man:
            print(f"row {number + 1} differs:\n  docs/exit-status.md: {in_md}\n  manual: {in_man}")
            failed = True
    if len(md) != len(man):
        print(f"docs/exit-status.md has {len(md)} rows, the manual {len(man)}")
        failed = True
    values = header_values(source / "lib" / "common" / "exit_status.hpp")
    table = [(status, name) for status, name, _ in md]
    if values != table:
        print(f"lib/common/exit_status.hpp has {values}, the table {table}")
        failed = True
    in_help = help_values(source / "tests" / "e2e" / "golden" / "help.txt")
    if in_help != table:
        print(f"--help lists {in_help}, the table {table}")
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
