# zstd for the Windows cross build. Debian has no MinGW build of the library, so it is compiled
# here from Debian's own source package (libzstd, the source of the zstd and libzstd-dev
# packages), fetched once with `apt-get source` into the build folder of the work tree, where the
# package preset's cross build finds it too. That needs a deb-src entry in the machine's sources,
# which `tools/install-deps windows` adds. The library is compiled statically, single-threaded and
# without its assembly, so arcpatch.exe still needs no DLL beyond Windows' own.

set(ARCPATCH_ZSTD_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/debian-zstd" CACHE PATH
    "Debian's zstd sources, unpacked, for the cross build (fetched with apt-get source if missing)")

# The candidate version first; a mirror may not serve its source (a security update whose source
# lies elsewhere), so then every version apt knows of, newest first.
function(arcpatch_fetch_debian_zstd into)
  find_program(ARCPATCH_APT_GET apt-get)
  find_program(ARCPATCH_APT_CACHE apt-cache)
  if(NOT ARCPATCH_APT_GET OR NOT ARCPATCH_APT_CACHE)
    message(FATAL_ERROR "The cross build compiles zstd from Debian's source package, which needs "
                        "apt-get; or set ARCPATCH_ZSTD_SOURCE_DIR to unpacked zstd sources")
  endif()
  execute_process(COMMAND ${ARCPATCH_APT_CACHE} showsrc --only-source libzstd
                  OUTPUT_VARIABLE listing ERROR_QUIET)
  string(REGEX MATCHALL "(^|\n)Version: [^\n]+" lines "${listing}")
  set(versions)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n?Version: " "" version "${line}")
    list(APPEND versions "libzstd=${version}")
  endforeach()
  list(SORT versions COMPARE NATURAL ORDER DESCENDING)
  set(download "${into}.download")
  foreach(wanted IN ITEMS libzstd ${versions})
    file(REMOVE_RECURSE "${download}")
    file(MAKE_DIRECTORY "${download}")
    message(STATUS "Fetching Debian's zstd sources: apt-get source --only-source ${wanted}")
    execute_process(COMMAND ${ARCPATCH_APT_GET} source --only-source ${wanted}
                    WORKING_DIRECTORY "${download}" RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_VARIABLE errors)
    file(GLOB unpacked LIST_DIRECTORIES true "${download}/libzstd-*/lib/zstd.h")
    if(result EQUAL 0 AND unpacked)
      get_filename_component(lib "${unpacked}" DIRECTORY)
      get_filename_component(tree "${lib}" DIRECTORY)
      file(RENAME "${tree}" "${into}")
      file(REMOVE_RECURSE "${download}")
      return()
    endif()
  endforeach()
  file(REMOVE_RECURSE "${download}")
  message(FATAL_ERROR "apt-get source could not fetch Debian's zstd sources (is there a deb-src "
                      "entry? tools/install-deps windows adds one):\n${errors}")
endfunction()

if(NOT EXISTS "${ARCPATCH_ZSTD_SOURCE_DIR}/lib/zstd.h")
  arcpatch_fetch_debian_zstd("${ARCPATCH_ZSTD_SOURCE_DIR}")
endif()

enable_language(C)
file(GLOB arcpatch_zstd_sources "${ARCPATCH_ZSTD_SOURCE_DIR}/lib/common/*.c"
     "${ARCPATCH_ZSTD_SOURCE_DIR}/lib/compress/*.c" "${ARCPATCH_ZSTD_SOURCE_DIR}/lib/decompress/*.c")
add_library(arcpatch_zstd STATIC ${arcpatch_zstd_sources})
target_include_directories(arcpatch_zstd SYSTEM PUBLIC "${ARCPATCH_ZSTD_SOURCE_DIR}/lib")
# As zstd's own makefile builds it, less its assembly and the legacy formats; its warnings are
# not ours to fix.
target_compile_definitions(arcpatch_zstd PRIVATE ZSTD_DISABLE_ASM XXH_NAMESPACE=ZSTD_ DEBUGLEVEL=0
                                                 ZSTD_LEGACY_SUPPORT=0)
target_compile_options(arcpatch_zstd PRIVATE -w)
