# The library as a WebAssembly module, and the site that serves it (build/web/site/): the page's
# files from web/, arcpatch.wasm, and arcpatch.js, one ES module made of emscripten's glue, the
# engine's code (web/engine/) and the page's own code (web/page.js) joined at build time.

# Every function of the C API is exported, as the header declares them.
file(STRINGS include/arcpatch.h api_lines REGEX "^ARCPATCH_API ")
set(exported _malloc _free)
foreach(line IN LISTS api_lines)
  string(REGEX MATCH "(arcpatch_[a-z_0-9]+)\\(" name "${line}")
  list(APPEND exported _${CMAKE_MATCH_1})
endforeach()
list(JOIN exported "," exported)

add_executable(arcpatch_wasm web/engine/layout_check.cpp)
target_link_libraries(arcpatch_wasm PRIVATE arcpatch_core)
set_target_properties(arcpatch_wasm PROPERTIES OUTPUT_NAME arcpatch SUFFIX .js
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/module)
set(store_library ${PROJECT_SOURCE_DIR}/lib/platform/web/store_library.js)
# Memory may grow to 128 MiB and no further, whatever the archive: the library reads and writes
# in bounded slices, and the store keeps its data outside the module. The worker hands the
# module its .wasm itself (wasmBinary), so the glue needs to know of no environment.
target_link_options(arcpatch_wasm PRIVATE
  --no-entry
  --js-library ${store_library}
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createArcpatchModule
  -sENVIRONMENT=web,worker
  -sFILESYSTEM=0
  -sINITIAL_MEMORY=16MB -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=128MB
  -sALLOW_TABLE_GROWTH=1
  "-sEXPORTED_FUNCTIONS=${exported}"
  "-sEXPORTED_RUNTIME_METHODS=addFunction,removeFunction,UTF8ToString,stringToUTF8,lengthBytesUTF8")
set_target_properties(arcpatch_wasm PROPERTIES LINK_DEPENDS ${store_library})

# The site. The page's code is joined only where it exists, so the module and its tests build
# before the page does; it runs only in the page, not when the worker loads the same module.
set(site ${PROJECT_BINARY_DIR}/site)
set(engine_sources ${PROJECT_SOURCE_DIR}/web/engine/store.js ${PROJECT_SOURCE_DIR}/web/engine/structs.js
    ${PROJECT_SOURCE_DIR}/web/engine/core.js ${PROJECT_SOURCE_DIR}/web/engine/status.js
    ${PROJECT_SOURCE_DIR}/web/engine/commit.js
    ${PROJECT_SOURCE_DIR}/web/engine/worker.js)
set(page_sources)
foreach(name IN ITEMS page.js index.html style.css)
  if(EXISTS ${PROJECT_SOURCE_DIR}/web/${name})
    list(APPEND page_sources ${PROJECT_SOURCE_DIR}/web/${name})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${site}/arcpatch.js ${site}/arcpatch.wasm
  COMMAND ${CMAKE_COMMAND} -DSITE=${site} -DMODULE=${PROJECT_BINARY_DIR}/module
          "-DENGINE=${engine_sources}" "-DPAGE=${page_sources}"
          -P ${PROJECT_SOURCE_DIR}/cmake/web_site.cmake
  DEPENDS arcpatch_wasm ${engine_sources} ${page_sources} ${PROJECT_SOURCE_DIR}/cmake/web_site.cmake
  COMMENT "Joining the site in ${site}" VERBATIM)
add_custom_target(arcpatch_site ALL DEPENDS ${site}/arcpatch.js ${site}/arcpatch.wasm)

if(ARCPATCH_TESTS)
  enable_testing()
  add_subdirectory(tests/wasm)
  # The page's tests in a browser, where they are.
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/browser/CMakeLists.txt)
    add_subdirectory(tests/browser)
  endif()
endif()
