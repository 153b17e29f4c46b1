#!/usr/bin/env python3
"""The manifest in the built arcpatch.exe says that the program is long-path aware.

Read back out of the program's resources with windres, as Windows reads it: resource 1 of type
RT_MANIFEST, parsed as XML, so that a comment or a misplaced element does not count.
Arguments: windres, the program.
"""
import codecs
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def manifest_of(windres, program):
    # A program without resources makes windres fail.
    dump = subprocess.run([windres, "--input-format=coff", "--output-format=rc", program],
                          capture_output=True, text=True)
    block = re.search(r"^1 24 .*?^BEGIN\n(.*?)^END", dump.stdout, re.S | re.M)
    if dump.returncode != 0 or block is None:
        sys.exit(f"{program}: no manifest (resource 1 of type 24) {dump.stderr.strip()}")
    # windres writes the bytes as C string literals, with "" for a quotation mark.
    literals = re.findall(r'"((?:[^"]|"")*)"', block.group(1))
    text = "".join(literal.replace('""', '"') for literal in literals)
    return codecs.escape_decode(text.encode("ascii"))[0]


def main():
    windres, program = sys.argv[1:3]
    root = ET.fromstring(manifest_of(windres, program))
    path = f"{ASM_V3}application/{ASM_V3}windowsSettings/{SETTINGS_2016}longPathAware"
    setting = root.find(path) if root.tag == f"{ASM_V1}assembly" else None
    if setting is None or (setting.text or "").strip() != "true":
        sys.exit(f"{program}: the manifest does not say longPathAware true")


main()
