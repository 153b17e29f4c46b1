"""How the module finds the library, and the library it refuses."""

import ctypes.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import arcpatch

SOURCES = Path(__file__).resolve().parents[2]
MODULE = SOURCES / "python" / "arcpatch"


def project_version():
    text = (SOURCES / "CMakeLists.txt").read_text()
    return re.search(r"project\(arcpatch VERSION (\S+)", text).group(1)


def import_in_python(environment, package_root):
    """What a fresh Python that imports the module from `package_root` prints of it."""
    environment = {**{k: v for k, v in os.environ.items() if k != "ARCPATCH_LIBRARY"},
                   **environment, "PYTHONPATH": str(package_root)}
    return subprocess.run([sys.executable, "-c",
                           "import arcpatch; print(arcpatch.library_path, arcpatch.version())"],
                          env=environment, capture_output=True, text=True)


class Loading(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="arcpatch-python-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def test_the_library_named_by_the_environment_is_the_one_loaded(self):
        self.assertEqual(arcpatch.library_path, os.environ["ARCPATCH_LIBRARY"])
        self.assertEqual(arcpatch.version(), project_version())
        self.assertEqual(arcpatch.abi_version(), 1)

    def test_a_library_beside_the_module_is_found(self):
        package = self.folder / "arcpatch"
        shutil.copytree(MODULE, package, ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
        shutil.copyfile(os.environ["ARCPATCH_LIBRARY"], package / "libarcpatch.so.1")
        found = import_in_python({}, self.folder)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertEqual(found.stdout.split(),
                         [str(package / "libarcpatch.so.1"), project_version()])

    def module_copy(self, installed_library=None):
        """A copy of the module in the temporary folder, and the _installed.py an install writes
        when `installed_library` (relative to the module's folder) is given."""
        package = self.folder / "site" / "arcpatch"
        shutil.copytree(MODULE, package, ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
        if installed_library is not None:
            (package / "_installed.py").write_text(f"LIBRARY = {installed_library!r}\n")
        return package

    def test_the_library_the_install_names_is_found(self):
        package = self.module_copy("../../lib/libarcpatch.so.1")
        library = self.folder / "lib" / "libarcpatch.so.1"
        library.parent.mkdir()
        shutil.copyfile(os.environ["ARCPATCH_LIBRARY"], library)
        found = import_in_python({}, package.parent)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertEqual(found.stdout.split(), [str(library), project_version()])

    def test_no_library_anywhere_fails_the_import_with_every_place_tried(self):
        package = self.module_copy("../../lib/libarcpatch.so.1")
        found = import_in_python({}, package.parent)
        if found.returncode == 0:
            self.skipTest("the system's search finds a libarcpatch: " + found.stdout)
        message = found.stderr.strip().splitlines()[-1]
        self.assertTrue(message.startswith("ImportError: arcpatch: cannot load libarcpatch: "
                                           "tried "), message)
        tried = message.split(": tried ", 1)[1].split("; ")
        self.assertEqual(tried[:2], [f"{package / 'libarcpatch.so.1'} (no such file)",
                                     f"{self.folder / 'lib' / 'libarcpatch.so.1'} (no such file)"])
        self.assertTrue(tried[-1].startswith("libarcpatch.so.1 ("), tried)
        self.assertGreater(len(tried[-1]), len("libarcpatch.so.1 ()"), tried)

    def test_a_library_that_cannot_be_loaded_fails_the_import(self):
        missing = str(self.folder / "libarcpatch.so.1")
        found = import_in_python({"ARCPATCH_LIBRARY": missing}, MODULE.parent)
        self.assertNotEqual(found.returncode, 0)
        self.assertIn("ImportError: arcpatch: cannot load libarcpatch: tried " + missing,
                      found.stderr)

    def test_a_library_of_another_abi_is_refused(self):
        other = os.environ["ARCPATCH_OTHER_ABI_LIBRARY"]
        found = import_in_python({"ARCPATCH_LIBRARY": other}, MODULE.parent)
        self.assertNotEqual(found.returncode, 0)
        self.assertIn(f"ImportError: arcpatch: {other}: its ABI version is 2, and this module "
                      "is written for 1", found.stderr)

    def test_a_library_that_is_no_libarcpatch_is_refused(self):
        other = ctypes.util.find_library("c")
        if other is None:
            self.skipTest("no C library for ctypes to find")
        found = import_in_python({"ARCPATCH_LIBRARY": other}, MODULE.parent)
        self.assertNotEqual(found.returncode, 0)
        self.assertEqual(found.stderr.strip().splitlines()[-1],
                         f"ImportError: arcpatch: {other}: not a libarcpatch of ABI version 1: "
                         "it has no arcpatch_abi_version")


if __name__ == "__main__":
    unittest.main()
