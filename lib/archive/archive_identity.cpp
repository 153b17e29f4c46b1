/*
 * Computes an archive's identity as two digests, one of the bytes before the entry table and one
 * of the table as it is held in memory.
 */
#include "archive/archive_identity.hpp"

#include <vector>

#include "archive/entry_table.hpp"
#include "common/digest.hpp"

namespace arcpatch {

archive_identity identify_archive(platform::file& archive, std::int64_t archive_length) {
  return identify_archive(archive, load_entry_table(archive, archive_length));
}

archive_identity identify_archive(platform::file& archive, const entry_table& table) {
  // The head runs from the file's start up to the table: with 3 entries that is 4 + 4 * 3 = 16
  // bytes.
  std::vector<std::byte> head(static_cast<std::size_t>(table.layout().table_offset()));
  archive.read_exact_at(0, head);
  return {digest_of(head), digest_of(table.bytes())};
}

}  // namespace arcpatch
