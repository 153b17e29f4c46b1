# libarcpatch for other programs: the core as a shared library that exports the C API of
# include/arcpatch.h and nothing else, and the core itself as the static library; installed with
# the header, a pkg-config file and a CMake package (find_package(arcpatch)).

# The SONAME follows the header's ABI version, which changes only when a caller built against an
# earlier header could break; the real name carries the project's version.
file(STRINGS include/arcpatch.h abi_line REGEX "^#define ARCPATCH_ABI_VERSION [0-9]+$")
string(REGEX MATCH "[0-9]+$" ARCPATCH_ABI_VERSION "${abi_line}")
if(NOT ARCPATCH_ABI_VERSION)
  message(FATAL_ERROR "include/arcpatch.h defines no ARCPATCH_ABI_VERSION")
endif()

# The core goes whole into the shared library, so it is compiled position-independent, and with
# every symbol hidden but the API's (ARCPATCH_API), which also spares the program and the tests,
# linked statically, the indirection of symbols that could be interposed. Installed, it is
# libarcpatch.a.
set_target_properties(arcpatch_core PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  OUTPUT_NAME arcpatch
  EXPORT_NAME arcpatch_static)

# What links the core itself (the program, the tests, a user of libarcpatch.a) calls the API's
# functions directly, not through arcpatch.dll's import table, which the header assumes on
# Windows unless told so.
target_compile_definitions(arcpatch_core INTERFACE ARCPATCH_STATIC)

configure_file(cmake/arcpatch.map.in ${PROJECT_BINARY_DIR}/arcpatch.map @ONLY)
add_library(arcpatch_shared SHARED ${PROJECT_BINARY_DIR}/arcpatch.map)
target_link_libraries(arcpatch_shared PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,arcpatch_core>")
target_include_directories(arcpatch_shared INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                     $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(arcpatch_shared PROPERTIES
  OUTPUT_NAME arcpatch
  EXPORT_NAME arcpatch
  LINKER_LANGUAGE CXX
  VERSION ${PROJECT_VERSION}
  SOVERSION ${ARCPATCH_ABI_VERSION})
if(WIN32)
  # arcpatch.dll beside libarcpatch.dll.a, its import library. Everything it needs but Windows'
  # own DLLs is linked in, the C++ runtime and winpthreads too, as for arcpatch.exe: a caller
  # such as Python's ctypes loads it from wherever it lies, with no DLLs of MinGW to find.
  set_target_properties(arcpatch_shared PROPERTIES PREFIX "")
  target_link_options(arcpatch_shared PRIVATE -static -static-libgcc -static-libstdc++)
else()
  # The ELF library links libstdc++ and libzstd dynamically, as Debian's own libraries do. The
  # version script keeps out of its table what hidden visibility does not: the instances of
  # libstdc++'s templates that the core holds, which its headers declare visible.
  target_link_options(arcpatch_shared PRIVATE -Wl,--version-script=${PROJECT_BINARY_DIR}/arcpatch.map)
  set_target_properties(arcpatch_shared PROPERTIES LINK_DEPENDS ${PROJECT_BINARY_DIR}/arcpatch.map)
endif()

# Installed: the header and the C++ one over it, the shared library and its links, the static
# library (not on Windows, where the DLL is what a caller links), the pkg-config file and the
# CMake package. The components are those of the Debian packages: library for libarcpatchN,
# development for libarcpatch-dev.
set(public_headers include/arcpatch.h include/arcpatch.hpp)
install(FILES ${public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS arcpatch_shared EXPORT arcpatch_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
if(WIN32)
  set(ARCPATCH_EXPORTS_STATIC OFF)
  set(ARCPATCH_PC_PRIVATE "")
else()
  set(ARCPATCH_EXPORTS_STATIC ON)
  # A C program's link of the installed static library brings in the C++ runtime the core needs.
  target_include_directories(arcpatch_core INTERFACE
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(arcpatch_core INTERFACE
                        $<INSTALL_INTERFACE:$<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++>>
                        $<INSTALL_INTERFACE:$<$<NOT:$<LINK_LANGUAGE:CXX>>:m>>)
  install(TARGETS arcpatch_core EXPORT arcpatch_targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  # What a static link adds: zstd, and the C++ runtime that a C program's link does not bring.
  set(ARCPATCH_PC_PRIVATE "Requires.private: libzstd\nLibs.private: -lstdc++ -lm -pthread\n")
endif()

set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/arcpatch)
install(EXPORT arcpatch_targets NAMESPACE arcpatch:: FILE arcpatchTargets.cmake
        DESTINATION ${cmake_package_dir} COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/arcpatchConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake_package/arcpatchConfig.cmake INSTALL_DESTINATION ${cmake_package_dir})
# Until 1.0 a minor version may change the API (not the ABI, which the SONAME guards).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake_package/arcpatchConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake_package/arcpatchConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake_package/arcpatchConfigVersion.cmake
        DESTINATION ${cmake_package_dir} COMPONENT development)

# The pkg-config file names the prefix it is installed under (/usr in the Debian package, the
# --prefix of a cmake --install), so it is finished as it is installed (cmake/install_pc.cmake):
# configured now with that prefix left as @pc_prefix@.
include(cmake/pc_escape.cmake)
function(arcpatch_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    arcpatch_pc_escape(dir "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(ARCPATCH_PC_PREFIX "@pc_prefix@")
arcpatch_pc_dir(ARCPATCH_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
arcpatch_pc_dir(ARCPATCH_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(cmake/arcpatch.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/arcpatch.pc.in @ONLY)
install(CODE "set(ARCPATCH_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/pkgconfig/arcpatch.pc.in\")
              set(ARCPATCH_PC_DESTINATION \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")"
        COMPONENT development)
install(SCRIPT cmake/install_pc.cmake COMPONENT development)

# The Python module, with a file that names the library installed beside it
# (cmake/install_python.cmake). The Debian package installs the module from its own component
# (cmake/package.cmake), without that file: there the system's search finds the library.
set(ARCPATCH_INSTALL_PYTHONDIR "lib/python3/site-packages" CACHE PATH
    "Where a plain install puts the Python module's package folder arcpatch/")
file(GLOB python_module ${PROJECT_SOURCE_DIR}/python/arcpatch/*.py)
install(FILES ${python_module} DESTINATION ${ARCPATCH_INSTALL_PYTHONDIR}/arcpatch
        COMPONENT python)
if(WIN32)
  set(installed_library "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:arcpatch_shared>")
else()
  set(installed_library "${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:arcpatch_shared>")
endif()
install(CODE "set(ARCPATCH_PYTHON_DESTINATION \"${ARCPATCH_INSTALL_PYTHONDIR}/arcpatch\")
              set(ARCPATCH_PYTHON_LIBRARY \"${installed_library}\")
              set(ARCPATCH_PYTHON_STAGING \"${PROJECT_BINARY_DIR}/python_install\")"
        COMPONENT python)
install(SCRIPT cmake/install_python.cmake COMPONENT python)
