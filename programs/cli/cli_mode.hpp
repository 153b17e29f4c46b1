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

// How the document and the progress lines name a mode: "patch", "make-patch".
constexpr const char* mode_name(cli_mode mode) {
  switch (mode) {
    case cli_mode::patch:
      return "patch";
    case cli_mode::list:
      return "list";
    case cli_mode::extract:
      return "extract";
    case cli_mode::undo:
      return "undo";
    case cli_mode::make_patch:
      return "make-patch";
    case cli_mode::apply:
      return "apply";
    case cli_mode::revert:
      return "revert";
    case cli_mode::make_manifest:
      return "make-manifest";
    case cli_mode::verify:
      return "verify";
    case cli_mode::status:
      return "status";
    case cli_mode::compact:
      return "compact";
  }
  return "";
}

}  // namespace arcpatch
