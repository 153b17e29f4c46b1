"""The shared library and its C declarations (include/arcpatch.h), through ctypes."""

import ctypes
import ctypes.util
import os
import sys

# The ABI this module is written for; the library's SONAME carries the same number.
ABI_VERSION = 1

if sys.platform == "win32":
    _LIBRARY_NAMES = ("arcpatch.dll",)
elif sys.platform == "darwin":
    _LIBRARY_NAMES = ("libarcpatch.1.dylib",)
else:
    _LIBRARY_NAMES = ("libarcpatch.so.1",)


class Event(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("kind", ctypes.c_int),
        ("entry", ctypes.c_int32),
        ("name", ctypes.c_char_p),
        ("offset", ctypes.c_int64),
        ("size_bytes", ctypes.c_int64),
        ("old_size", ctypes.c_int64),
        ("fill_before", ctypes.c_int64),
        ("fill_after", ctypes.c_int64),
        ("count", ctypes.c_int64),
        ("bytes", ctypes.c_int64),
        ("opaque", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("recovery", ctypes.c_int),
        ("verdict", ctypes.c_int),
        ("problem", ctypes.c_int),
        ("text", ctypes.c_char_p),
        ("reason", ctypes.c_char_p),
        ("made_by", ctypes.c_char_p),
        ("fingerprint", ctypes.c_uint64),
        ("archive_fingerprint", ctypes.c_uint64),
        ("archive_entries", ctypes.c_int64),
        ("digest", ctypes.POINTER(ctypes.c_ubyte)),
        ("coded_size", ctypes.c_int64),
        ("old_offset", ctypes.c_int64),
    ]


class Progress(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("phase", ctypes.c_int),
        ("done", ctypes.c_int64),
        ("total", ctypes.c_int64),
        ("bytes_done", ctypes.c_int64),
        ("bytes_total", ctypes.c_int64),
        ("seconds", ctypes.c_double),
        ("name", ctypes.c_char_p),
    ]


def fields_within(structure, size):
    """The names of `structure`'s fields that a library which filled `size` bytes of it set: a
    library older than this module may fill fewer."""
    return [name for name, _ in structure._fields_
            if getattr(structure, name).offset + getattr(structure, name).size <= size]


# The event arrives as its address: reading its kind from there is cheaper than through a
# pointer object, which counts in a run of many thousand events.
EVENT_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
PROGRESS_FN = ctypes.CFUNCTYPE(None, ctypes.POINTER(Progress), ctypes.c_void_p)
CANCEL_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)

_REQUEST = ctypes.c_void_p
_RESULT = ctypes.c_void_p
_FAILURE = ctypes.c_void_p
_SETTERS_OF_A_STRING = ("archive", "directory", "patch", "description", "output")
_SETTERS_OF_A_SWITCH = ("dry_run", "journal", "skip_unchanged", "force", "revertible", "measure",
                        "document", "with_manifest")


def _installed_library(here):
    """The library installed with this module, named by the install's _installed.py; none for a
    module that no install wrote (the sources', the Debian package's)."""
    try:
        from ._installed import LIBRARY
    except ImportError:
        return []
    return [os.path.normpath(os.path.join(here, LIBRARY))]


def _candidates():
    """Where the library may be, in the order it is looked for: the environment's alone, or beside
    the module, where the install put it, where the system's search finds it."""
    named = os.environ.get("ARCPATCH_LIBRARY")
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, name) for name in _LIBRARY_NAMES]
    found = ctypes.util.find_library("arcpatch")
    return beside + _installed_library(here) + ([found] if found else []) + list(_LIBRARY_NAMES)


def _why_not(candidate, error):
    if os.path.isabs(candidate) and not os.path.exists(candidate):
        return "no such file"
    return str(error)


def _load():
    tried = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            tried.append(f"{candidate} ({_why_not(candidate, error)})")
    raise ImportError("arcpatch: cannot load libarcpatch: tried " + "; ".join(tried))


def _declare(library, path):
    def function(name, restype, *argtypes):
        call = _function(library, path, name)
        call.restype = restype
        call.argtypes = list(argtypes)

    function("arcpatch_version", ctypes.c_char_p)
    function("arcpatch_request_new", _REQUEST, ctypes.c_int)
    function("arcpatch_request_free", None, _REQUEST)
    for name in _SETTERS_OF_A_STRING:
        function(f"arcpatch_request_set_{name}", ctypes.c_int, _REQUEST, ctypes.c_char_p)
    for name in _SETTERS_OF_A_SWITCH:
        function(f"arcpatch_request_set_{name}", ctypes.c_int, _REQUEST, ctypes.c_int)
    function("arcpatch_request_add_file", ctypes.c_int, _REQUEST, ctypes.c_char_p)
    function("arcpatch_request_add_release", ctypes.c_int, _REQUEST, ctypes.c_char_p,
             ctypes.c_char_p)
    function("arcpatch_request_set_entries", ctypes.c_int, _REQUEST,
             ctypes.POINTER(ctypes.c_int32), ctypes.c_size_t)
    function("arcpatch_request_set_events", ctypes.c_int, _REQUEST, EVENT_FN, ctypes.c_void_p)
    function("arcpatch_request_set_progress", ctypes.c_int, _REQUEST, PROGRESS_FN,
             ctypes.c_void_p)
    function("arcpatch_request_set_cancel", ctypes.c_int, _REQUEST, CANCEL_FN, ctypes.c_void_p)
    function("arcpatch_request_set_cancel_flag", ctypes.c_int, _REQUEST,
             ctypes.POINTER(ctypes.c_int))
    function("arcpatch_request_set_event_kinds", ctypes.c_int, _REQUEST,
             ctypes.POINTER(ctypes.c_int), ctypes.c_size_t)
    function("arcpatch_request_keep_events", ctypes.c_int, _REQUEST,
             ctypes.POINTER(ctypes.c_int), ctypes.c_size_t)
    function("arcpatch_run", _RESULT, _REQUEST)
    function("arcpatch_result_free", None, _RESULT)
    function("arcpatch_result_status", ctypes.c_int, _RESULT)
    function("arcpatch_result_failure", _FAILURE, _RESULT)
    function("arcpatch_result_document", ctypes.c_char_p, _RESULT)
    function("arcpatch_result_event_count", ctypes.c_size_t, _RESULT)
    # The address, as the event callback's: Event.from_address reads it without a pointer object.
    function("arcpatch_result_event", ctypes.c_void_p, _RESULT, ctypes.c_size_t)
    function("arcpatch_result_events_complete", ctypes.c_int, _RESULT)
    function("arcpatch_failure_kind_of", ctypes.c_int, _FAILURE)
    function("arcpatch_failure_file", ctypes.c_char_p, _FAILURE)
    function("arcpatch_failure_message", ctypes.c_char_p, _FAILURE)
    function("arcpatch_failure_damage", ctypes.c_char_p, _FAILURE)
    function("arcpatch_failure_stop", ctypes.c_int, _FAILURE)
    function("arcpatch_failure_entry_count", ctypes.c_size_t, _FAILURE)
    function("arcpatch_failure_entry", ctypes.c_int32, _FAILURE, ctypes.c_size_t)


def _function(library, path, name):
    """The library's call `name`; a library that lacks it is no libarcpatch of this ABI, and
    the import fails as for one that cannot be loaded, not with ctypes' AttributeError."""
    try:
        return getattr(library, name)
    except AttributeError:
        raise ImportError(f"arcpatch: {path}: not a libarcpatch of ABI version {ABI_VERSION}: "
                          f"it has no {name}") from None


def _check_abi(library, path):
    """Before anything else is looked up: a library of another ABI may lack a call, or have
    one that takes other arguments."""
    abi_version = _function(library, path, "arcpatch_abi_version")
    abi_version.restype = ctypes.c_int
    abi_version.argtypes = []
    abi = abi_version()
    if abi != ABI_VERSION:
        raise ImportError(f"arcpatch: {path}: its ABI version is {abi}, and this module is "
                          f"written for {ABI_VERSION}")


library, library_path = _load()
_check_abi(library, library_path)
_declare(library, library_path)


def encode_path(path):
    """A path as the library takes it: UTF-8 on every system. On POSIX a str path gives the
    bytes the system gives (os.fsencode), so that a name that is not UTF-8 still opens."""
    if isinstance(path, bytes):
        return path
    path = os.fspath(path)
    if isinstance(path, bytes):
        return path
    return path.encode("utf-8") if sys.platform == "win32" else os.fsencode(path)


def encode_text(text):
    if not isinstance(text, str):
        raise TypeError(f"arcpatch: a description or a release's name is a str, not {text!r}")
    return text.encode("utf-8")


def decode(text):
    """A string from the library, or None for NULL. Names that are not UTF-8 keep their bytes
    (surrogateescape), as os.fsdecode would give them."""
    return None if text is None else text.decode("utf-8", "surrogateescape")
