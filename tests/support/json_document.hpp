#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

// What the document of --json must hold, checked against what the test knows on its own: the
// exit status, the line on standard error, the archive and its edits through the model.
namespace arcpatch::testing {

using document = nlohmann::ordered_json;

struct envelope {
  const char* mode = nullptr;  // null for a usage error that names none
  bool dry_run = false;
  const char* archive = nullptr;  // null when not told
  int status = 0;
  const char* recovery = nullptr;
};

inline const char* status_name_of(int status) {
  switch (status) {
    case 0:
      return "done";
    case 1:
      return "refused";
    case 2:
      return "usage";
    case 3:
      return "may_differ";
    default:
      return status > 128 ? "stopped" : "no such status";
  }
}

// The line of standard error that the document's error takes apart.
inline std::string error_line(const document& error) {
  std::string file = error["file"];
  std::string message = error["message"];
  return "arcpatch: " + (file.empty() ? "" : file + ": ") + message + "\n";
}

// Standard output, which must be one JSON object and its newline, with the envelope's keys in
// their order and values, and an error that is the failure's line on standard error.
inline document checked_document(const tool_result& result, const envelope& expected) {
  EXPECT_EQ(result.exit_status, expected.status) << result.err;
  EXPECT_TRUE(result.out.size() > 2 && result.out.ends_with("}\n") &&
              result.out.find('\n') == result.out.size() - 1)
      << "not one document on one line: " << result.out;
  document parsed;
  try {
    parsed = document::parse(result.out);
  } catch (const nlohmann::json::exception& error) {
    ADD_FAILURE() << error.what() << ": " << result.out;
    return document::object();
  }
  const std::vector<std::string> first = {"schema", "version", "mode",        "dry_run", "archive",
                                          "ok",     "status",  "status_name", "recovery"};
  std::vector<std::string> keys;
  for (auto item = parsed.begin(); item != parsed.end(); ++item) keys.push_back(item.key());
  EXPECT_TRUE(keys.size() > first.size() && std::equal(first.begin(), first.end(), keys.begin()) &&
              keys.back() == "error")
      << result.out;
  EXPECT_EQ(parsed["schema"], 1);
  EXPECT_EQ(parsed["version"], ARCPATCH_VERSION);
  EXPECT_EQ(parsed["mode"], expected.mode ? document(expected.mode) : document(nullptr));
  EXPECT_EQ(parsed["dry_run"], expected.dry_run);
  // A patch's listing names there the archive that the patch was made for.
  if (!parsed["archive"].is_object()) {
    EXPECT_EQ(parsed["archive"], expected.archive ? document(expected.archive) : document(nullptr));
  }
  EXPECT_EQ(parsed["ok"], expected.status == 0);
  EXPECT_EQ(parsed["status"], expected.status);
  EXPECT_EQ(parsed["status_name"], status_name_of(expected.status));
  EXPECT_EQ(parsed["recovery"],
            expected.recovery ? document(expected.recovery) : document(nullptr));
  const document& error = parsed["error"];
  if (expected.status == 0) {
    EXPECT_TRUE(error.is_null()) << result.out;
    return parsed;
  }
  if (!error.is_object()) {
    ADD_FAILURE() << "no error in " << result.out;
    return parsed;
  }
  // A usage error's line comes before the usage line; every other failure's line is the last.
  std::string line = error_line(error);
  std::string usage = "usage: arcpatch [OPTION]... ARCHIVE\n";
  EXPECT_TRUE(result.err.ends_with(line) || result.err.ends_with(line + usage)) << result.err;
  std::vector<std::int32_t> entries = error["entries"];
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()) &&
              std::adjacent_find(entries.begin(), entries.end()) == entries.end())
      << result.out;
  return parsed;
}

// The replacements a run must report for `edits` into `archive`, in index order, worked out with
// the model: each append from the archive the model makes up to it, each movie from its record.
inline document expected_replacements(const bytes& archive,
                                      const std::map<std::int32_t, bytes>& edits,
                                      const std::string& source = "") {
  document placed = document::array();
  std::map<std::int32_t, bytes> before;
  for (const auto& [index, data] : edits) {
    std::string file = source.empty() ? raw_name(index) : source + ":" + raw_name(index);
    auto size = static_cast<std::int64_t>(data.size());
    document entry = {{"index", index}, {"file", file}};
    if (is_movie(data)) {
      record_spec record = record_at(archive, index);
      entry.update({{"kind", "in_place"},
                    {"offset", record.offset},
                    {"size", size},
                    {"old_size", record.size},
                    {"zero_fill", nullptr}});
    } else {
      auto end = static_cast<std::int64_t>(expected_patch(archive, before).size());
      std::map<std::int32_t, bytes> with = before;
      with[index] = data;
      bytes after = expected_patch(archive, with);
      std::int64_t offset = record_at(after, index).offset;
      entry.update({{"kind", "append"},
                    {"offset", offset},
                    {"size", size},
                    {"old_size", nullptr},
                    {"zero_fill",
                     {{"before", offset - end},
                      {"after", static_cast<std::int64_t>(after.size()) - offset - size}}}});
    }
    placed.push_back(entry);
    before[index] = data;
  }
  return placed;
}

}  // namespace arcpatch::testing
