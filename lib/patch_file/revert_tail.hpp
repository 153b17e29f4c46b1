#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "archive/entry_table.hpp"
#include "patch_file/patch_parser.hpp"
#include "platform/file.hpp"

namespace arcpatch::patch_file {

// The zero bytes a patch run writes before its first append, from the archive's end up to the
// next multiple of this: never this many.
inline constexpr std::int64_t RUN_PADDING_LIMIT = 256;

// Where a revert cuts the archive, of `length` bytes, so that the data the patch appended goes
// with the padding the run wrote around it; empty where it cuts nothing. `loaded` is the table
// as it is, `restored` as the revert leaves it. The cut begins at the patch's first appended
// data, and only where no record of `restored` points at or past it. A run pads the archive's
// end with zero bytes up to a multiple of 256 before it appends, so the zero bytes just before
// that data are cut too, down to the end of the data that records still point to, when there
// are fewer than RUN_PADDING_LIMIT of them and that data does not begin on a multiple of 256
// (data a run appended, or an archive aligned to its sectors, ended there on one already). An
// archive whose own end holds fewer than 256 zero bytes past the data of entries placed off
// those multiples is cut to that data's end: nothing tells those zero bytes from the run's.
// `length_before_last_run` is the archive's length before the last run, where the archive is
// exactly as that run left it: where that run's appends began at the patch's first appended data,
// it was the apply, and the cut goes back to exactly that length.
std::optional<std::int64_t> revert_cut(platform::file& archive, const entry_table& loaded,
                                       const entry_table& restored, std::int64_t length,
                                       std::span<const patch_entry> entries,
                                       std::optional<std::int64_t> length_before_last_run);

}  // namespace arcpatch::patch_file
