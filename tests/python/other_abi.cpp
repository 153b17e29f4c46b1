// A library that says it has ABI version 2: the module must refuse to load it.
extern "C" __attribute__((visibility("default"))) int arcpatch_abi_version(void) { return 2; }
