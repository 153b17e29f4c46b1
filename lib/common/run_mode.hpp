#pragma once

namespace arcpatch {

// What a run does with the archive: patch it (the default), list its table, write its entries
// out as replacement files, take back the last run, make a patch file of the edits, apply one,
// revert one, write a manifest, verify the archive against manifests, say which patches are on
// it, or compact it.
enum class run_mode {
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
constexpr const char* mode_name(run_mode mode) {
  switch (mode) {
    case run_mode::patch:
      return "patch";
    case run_mode::list:
      return "list";
    case run_mode::extract:
      return "extract";
    case run_mode::undo:
      return "undo";
    case run_mode::make_patch:
      return "make-patch";
    case run_mode::apply:
      return "apply";
    case run_mode::revert:
      return "revert";
    case run_mode::make_manifest:
      return "make-manifest";
    case run_mode::verify:
      return "verify";
    case run_mode::status:
      return "status";
    case run_mode::compact:
      return "compact";
  }
  return "";
}

}  // namespace arcpatch
