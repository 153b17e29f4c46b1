#pragma once

namespace arcpatch {

// What the command line asks of the library: patch it (the default), list its table, write its
// entries out as replacement files, take back the last run, make a patch file of the edits, apply
// one or revert one, write a manifest, verify the archive against manifests, say which patches
// are on it, or compact the archive.
enum class cli_mode {
  patch,
  list,
  extract,
  undo,
  make_patch,
  apply,
  revert,
  make_manifest,
  verify,
  status,
  compact
};

}  // namespace arcpatch
