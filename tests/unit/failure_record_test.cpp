#include <gtest/gtest.h>

#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/exit_status.hpp"
#include "common/failure.hpp"
#include "json_document/document.hpp"
#include "unit/failing_allocation.hpp"

namespace arcpatch {
namespace {

using testing::fail_allocations;

// Out of memory, naming a further entry gives up the entry, never the failure it belongs to.
TEST(FailureRecord, AnEntryThatCannotBeNamedLeavesTheFailureAsItWas) {
  const failure raised("00009.raw", "cannot read");
  std::optional<failure> caught;
  fail_allocations(true);
  try {
    for_entry(9, [&] { throw raised; });
  } catch (const failure& thrown) {
    fail_allocations(false);
    caught.emplace(thrown);
  }
  fail_allocations(false);
  ASSERT_TRUE(caught.has_value()) << "the failure did not come through";
  EXPECT_EQ(caught->file(), "00009.raw");
  EXPECT_STREQ(caught->what(), "cannot read");
  EXPECT_TRUE(caught->entries().empty());
}

// A document that could not take its failure is never written as if the mode had none; the
// caller gets the failure's status and the message that the document is lost.
TEST(FailureRecord, ADocumentThatCannotTakeItsFailureIsNotWritten) {
  failure error("game.arc", "cannot write at offset 512", {2, 7});
  json::document recorded(run_mode::patch, false, "game.arc");
  recorded.failed(error);
  nlohmann::json written = nlohmann::json::parse(recorded.text(exit_refused));
  EXPECT_EQ(written["error"]["message"], "cannot write at offset 512");
  EXPECT_EQ(written["error"]["entries"], nlohmann::json::array({2, 7}));

  json::document lost(run_mode::patch, false, "game.arc");
  fail_allocations(true);
  EXPECT_NO_THROW(lost.failed(error));
  fail_allocations(false);
  EXPECT_THROW(static_cast<void>(lost.text(exit_refused)), std::bad_alloc);
}

}  // namespace
}  // namespace arcpatch
