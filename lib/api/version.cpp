#include <arcpatch.h>

extern "C" {

const char* arcpatch_version(void) { return ARCPATCH_VERSION; }

int arcpatch_abi_version(void) { return ARCPATCH_ABI_VERSION; }
}
