#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_table.hpp"
#include "patch_file/archive_after_run.hpp"
#include "patch_file/patch_apply.hpp"
#include "patch_file/patch_reader.hpp"
#include "patch_run/replacements.hpp"
#include "platform/file.hpp"

// A dry run of an apply writes nothing to the disk: it stages no file. It decodes every entry
// that it would apply once to check its digest, then gives its run the new data as streams,
// which decode it again as the run reads, so that the run's own dry run says what it would do
// with the very data an apply would stage.
namespace arcpatch::patch_file {

// The entries that `verdicts` apply, each decoded against its old data in `archive` into its
// digest only, which the patch reader checks, and the placement its record claims, which
// placement_claim checks. `if_stop` is asked between pieces.
void check_new_data(patch_reader& patch, platform::file& archive, const entry_table& loaded,
                    const std::vector<entry_verdict>& verdicts,
                    const std::function<void()>& if_stop);

// The archive opened once more for reading, for a dry run's streams: the run takes over the
// handle that `held` is, and the streams read on after it. Refused unless the name still leads
// to the file that `held` is, which the lock keeps as it is.
std::shared_ptr<platform::file> reopen_for_streams(const platform::file& held,
                                                   const std::filesystem::path& archive_path);

// The same entries as replacements that the run reads through new_data_stream, named
// "PATCH:NNNNN.raw" as staged files are. Their old data is read through `archive`.
std::vector<replacement> streamed_new_data(patch_reader& patch, const std::string& patch_name,
                                           const std::shared_ptr<platform::file>& archive,
                                           const entry_table& loaded,
                                           const std::vector<entry_verdict>& verdicts);

// The streamed data of `source` read by offset, for the view of the archive after the run.
archive_after_run::source_reader read_streamed(const replacement& source);

// The data that entry `index` holds now in the archive that `archive` reads, as a replacement
// that the run reads without a file, named as the entry's new data is.
replacement streamed_held_data(const std::string& patch_name,
                               const std::shared_ptr<platform::file>& archive,
                               const entry_table& loaded, std::int32_t index);

}  // namespace arcpatch::patch_file
