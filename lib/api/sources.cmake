# The C API's sources (include/arcpatch.h), part of the library.
set(ARCPATCH_API_SOURCES
  lib/api/version.cpp)
