#pragma once

#include <arcpatch.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/kept_events.hpp"
#include "common/failure.hpp"

struct arcpatch_failure {
  int kind = ARCPATCH_FAILURE_REFUSED;
  std::string file;
  std::string message;
  std::string damage;
  int stop = 0;
  std::vector<std::int32_t> entries;
  std::vector<std::intptr_t> kept_out;
};

struct arcpatch_result {
  int status = ARCPATCH_DONE;
  std::optional<arcpatch_failure> failed;
  std::optional<std::string> document;
  arcpatch::api::kept_events events;
};

namespace arcpatch::api {

// The status that the command line would exit with after `error`.
int status_of(const failure& error);

// The record of `error` as the caller reads it.
arcpatch_failure record_of(const failure& error);

// What a call gives when there is no memory left for its own result: one result for every such
// call, made before any of them, which arcpatch_result_free leaves alone.
arcpatch_result* out_of_memory_result() noexcept;

}  // namespace arcpatch::api
