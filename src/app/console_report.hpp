#pragma once

#include <cstdio>

#include "common/failure.hpp"
#include "patch/run_observer.hpp"

namespace arcpatch {

// Prints a run's progress lines on standard output.
class console_report : public run_observer {
 public:
  void replacement_opened(std::int32_t index, const std::string& name) override;
  void movie_entry(std::int32_t index, const in_place_plan& plan) override;
  void appended(std::int32_t index, const append_plan& plan) override;
};

// Prints the one line that explains a failure, on standard error.
void print_failure(const failure& error);

}  // namespace arcpatch
