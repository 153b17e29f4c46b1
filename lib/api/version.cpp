/*
 * Reports the library's version and ABI version, and names a mode, with an empty string for an
 * unknown number.
 */
#include <arcpatch.h>

#include "api/modes.hpp"

extern "C" {

const char* arcpatch_version(void) { return ARCPATCH_VERSION; }

int arcpatch_abi_version(void) { return ARCPATCH_ABI_VERSION; }

const char* arcpatch_mode_name(int mode) {
  std::optional<arcpatch::run_mode> known = arcpatch::api::mode_of(mode);
  return known ? arcpatch::mode_name(*known) : "";
}
}
