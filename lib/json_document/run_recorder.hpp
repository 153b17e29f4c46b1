#pragma once

#include <cstdint>
#include <string>

#include "json_document/document.hpp"
#include "patch_file/patch_apply.hpp"
#include "patch_file/patch_revert.hpp"
#include "patch_run/run_forwarding.hpp"
#include "patch_run/run_observer.hpp"

namespace arcpatch::json {

// Told of a patch run beside the report that shows it: passes every event on to that report and
// records each replacement placed under "replacements", and what recovery did. `Observer` is the
// interface of the mode whose run it is.
template <typename Observer>
class run_recorder : public run_forwarding<Observer> {
  using forwarding = run_forwarding<Observer>;

 public:
  run_recorder(Observer& shown, document& recorded)
      : forwarding(shown), shown_(shown), document_(recorded) {}

  void recovered(recovery_outcome outcome) override {
    document_.recovered(outcome);
    forwarding::recovered(outcome);
  }
  void comparing(const replacement& source, std::int64_t size) override {
    compared_size_ = size;
    forwarding::comparing(source, size);
  }
  void unchanged(const replacement& source) override {
    placed(source, "unchanged", nullptr, compared_size_, nullptr, nullptr);
    forwarding::unchanged(source);
  }
  void movie_entry(const replacement& source, const in_place_plan& plan) override {
    document_.note_change();
    placed(source, "in_place", plan.offset, plan.size, plan.old_size, nullptr);
    forwarding::movie_entry(source, plan);
  }
  void appended(const replacement& source, const append_plan& plan) override {
    document_.note_change();
    placed(source, "append", plan.data_offset, plan.size, nullptr,
           {{"before", plan.fill_before()}, {"after", plan.fill_after()}});
    forwarding::appended(source, plan);
  }

 protected:
  Observer& shown_;
  document& document_;

 private:
  // Replacements are read, and so placed, in index order.
  void placed(const replacement& source, const char* kind, value offset, std::int64_t size,
              value old_size, value zero_fill) {
    document_.keys()["replacements"].push_back({{"index", source.index},
                                                {"file", source.name},
                                                {"kind", kind},
                                                {"offset", std::move(offset)},
                                                {"size", size},
                                                {"old_size", std::move(old_size)},
                                                {"zero_fill", std::move(zero_fill)}});
  }

  std::int64_t compared_size_ = 0;
};

using patch_recorder = run_recorder<run_observer>;

// An apply: each entry's verdict, the archive the patch was made for when it is another, and
// whether there is nothing to apply; then its run.
class apply_recorder : public run_recorder<patch_file::apply_observer> {
 public:
  using run_recorder::run_recorder;

  void entry_checked(const patch_file::patch_entry& entry, patch_file::entry_verdict verdict,
                     std::int64_t held) override;
  void identity_differs(const patch_file::patch_header& made_for, std::int32_t entry_count,
                        std::uint64_t fingerprint) override;
  void nothing_to_apply() override;
};

// A revert: each entry that refuses it and the data left unreferenced; then its run.
class revert_recorder : public run_recorder<patch_file::revert_observer> {
 public:
  using run_recorder::run_recorder;

  void entry_refused(const patch_file::patch_entry& entry, const std::string& why,
                     patch_file::revert_refusal kind) override;
  void tail_cut(std::int64_t length, std::int64_t cut_to) override;
  void left_unreferenced(std::int64_t bytes, std::size_t entries) override;
  void record_restored(const patch_file::patch_entry& entry) override;
};

}  // namespace arcpatch::json
