# The packages (the package preset): the Debian packages of this build, and a zip of arcpatch.exe
# and the library for Windows, which a cross build of the same sources makes inside this one.
# One CPack run packs both, each from its own build tree (cmake/cpack_generator.cmake), and hands
# them out with their SHA-256 sums in ARCPATCH_PACKAGE_DIR (cmake/publish_packages.cmake).

if(WIN32)
  # The zip's texts are for Windows, where there is no man and Notepad's users expect Windows line
  # ends: the README, the notes on Windows, the licence and the manual as plain text.
  find_program(ARCPATCH_GROFF groff REQUIRED)
  set(zip_texts ${PROJECT_BINARY_DIR}/zip/README.txt ${PROJECT_BINARY_DIR}/zip/WINDOWS.txt
                ${PROJECT_BINARY_DIR}/zip/LICENSE.txt ${PROJECT_BINARY_DIR}/zip/arcpatch.txt)
  add_custom_command(
    OUTPUT ${zip_texts}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${ARCPATCH_GROFF} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DMANUAL=${PROJECT_BINARY_DIR}/arcpatch.1 -DOUTPUT_DIR=${PROJECT_BINARY_DIR}/zip
            -P ${PROJECT_SOURCE_DIR}/cmake/zip_texts.cmake
    DEPENDS README.md docs/windows.md LICENSE ${PROJECT_BINARY_DIR}/arcpatch.1
            cmake/zip_texts.cmake
    VERBATIM)
  add_custom_target(arcpatch_zip_texts ALL DEPENDS ${zip_texts})
  install(TARGETS arcpatch RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES ${zip_texts} DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  # The library: arcpatch.dll beside arcpatch.exe, the header in include/, the import library in
  # lib/; and the Python module in python/arcpatch/ with a copy of the DLL, where the module
  # looks first (Python loads a DLL from neither PATH nor the working directory).
  install(TARGETS arcpatch_shared RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL
                                  ARCHIVE DESTINATION lib COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES ${public_headers} DESTINATION include COMPONENT zip EXCLUDE_FROM_ALL)
  file(GLOB python_module ${PROJECT_SOURCE_DIR}/python/arcpatch/*.py)
  install(FILES ${python_module} DESTINATION python/arcpatch COMPONENT zip EXCLUDE_FROM_ALL)
  install(TARGETS arcpatch_shared RUNTIME DESTINATION python/arcpatch COMPONENT zip EXCLUDE_FROM_ALL)
  return()
endif()

set(ARCPATCH_PACKAGE_DIR ${PROJECT_BINARY_DIR}/packages CACHE PATH
    "Where the packages and their SHA256SUMS are handed out")

set(CPACK_PACKAGE_CONTACT "the arcpatch developers <maintainers@users.noreply.c-seed-a1e00a61.example>")

# A release is packaged only with its entry in the changelog, whose date the Debian changelog
# takes.
file(STRINGS CHANGELOG.md release_heading REGEX "^## \\[${PROJECT_VERSION}\\] - ")
if(NOT release_heading MATCHES "- ([0-9]+-[0-9]+-[0-9]+)$")
  message(FATAL_ERROR "CHANGELOG.md has no entry \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" for "
                      "the version in CMakeLists.txt")
endif()
execute_process(COMMAND date -u -R -d ${CMAKE_MATCH_1} OUTPUT_VARIABLE release_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# Four Debian packages, each a group of install components (cmake/cpack_generator.cmake):
# arcpatch, the program; libarcpatchN, the shared library (N the ABI version of its SONAME);
# libarcpatch-dev, what a build against the library needs; python3-arcpatch, the Python module.
# The library's components are those of every install (cmake/library.cmake); the package
# preset installs under /usr, where GNUInstallDirs puts the libraries in Debian's multiarch
# folder.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr"
   OR NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  message(FATAL_ERROR "The Debian packages install under /usr, the libraries in "
                      "/usr/lib/<multiarch triplet>: configure with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(the package preset does)")
endif()
set(ARCPATCH_LIBRARY_PACKAGE libarcpatch${ARCPATCH_ABI_VERSION})
set(deb_dir ${PROJECT_BINARY_DIR}/deb)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

# Debian wants the manual and the changelogs compressed, without a time stamp, and the licence as
# the copyright file. The package's own changelog says only where the package came from: the
# changes are in the upstream one, CHANGELOG.md.
string(CONCAT debian_changelog
       "arcpatch (${deb_version}) unstable; urgency=medium\n\n"
       "  * Packaged with CPack from the arcpatch ${PROJECT_VERSION} sources.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${release_date}\n")
file(CONFIGURE OUTPUT ${deb_dir}/debian-changelog CONTENT "${debian_changelog}" @ONLY)
add_custom_command(
  OUTPUT ${deb_dir}/arcpatch.1.gz ${deb_dir}/changelog.gz ${deb_dir}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/arcpatch.1 ${deb_dir}/arcpatch.1
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${deb_dir}/changelog
  COMMAND ${CMAKE_COMMAND} -E copy ${deb_dir}/debian-changelog ${deb_dir}/changelog.Debian
  COMMAND gzip -9nf ${deb_dir}/arcpatch.1 ${deb_dir}/changelog ${deb_dir}/changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/arcpatch.1 CHANGELOG.md ${deb_dir}/debian-changelog
  VERBATIM)
# The library package's control files (cmake/deb_library_control.cmake): shlibs and symbols,
# for dpkg-shlibdeps of the packages built against it, the trigger that runs ldconfig, and the
# library's own dependencies.
set(library_control ${deb_dir}/library-control)
add_custom_command(
  OUTPUT ${library_control}/shlibs ${library_control}/symbols ${library_control}/triggers
         ${library_control}/depends
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:arcpatch_shared>
          -DSONAME=$<TARGET_SONAME_FILE_NAME:arcpatch_shared> -DABI=${ARCPATCH_ABI_VERSION}
          -DPACKAGE=${ARCPATCH_LIBRARY_PACKAGE} -DDEV_PACKAGE=libarcpatch-dev
          -DVERSION=${PROJECT_VERSION} -DOUTPUT_DIR=${library_control}
          -P ${PROJECT_SOURCE_DIR}/cmake/deb_library_control.cmake
  DEPENDS arcpatch_shared cmake/deb_library_control.cmake
  VERBATIM)
add_custom_target(arcpatch_deb_files ALL
                  DEPENDS ${deb_dir}/arcpatch.1.gz ${deb_dir}/changelog.gz
                          ${deb_dir}/changelog.Debian.gz ${library_control}/shlibs)

# What each package holds beyond the components of every install: its documents
# (/usr/share/doc/<package>) and its lintian overrides, and for the program the program and its manual, for the Python
# module the module, in the folder of Debian's python3.
function(arcpatch_deb_documents package component)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  configure_file(cmake/deb/lintian-overrides ${deb_dir}/lintian-overrides/${package} @ONLY)
  install(FILES ${deb_dir}/lintian-overrides/${package}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${deb_dir}/changelog.gz ${deb_dir}/changelog.Debian.gz DESTINATION ${doc_dir}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION ${doc_dir} RENAME copyright
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
install(TARGETS arcpatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT program_deb EXCLUDE_FROM_ALL)
install(FILES ${deb_dir}/arcpatch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program_deb EXCLUDE_FROM_ALL)
arcpatch_deb_documents(arcpatch program_deb)
arcpatch_deb_documents(${ARCPATCH_LIBRARY_PACKAGE} library_deb)
arcpatch_deb_documents(libarcpatch-dev development_deb)
file(GLOB python_module ${PROJECT_SOURCE_DIR}/python/arcpatch/*.py)
if(NOT python_module)
  message(FATAL_ERROR "python/arcpatch/ holds no module for python3-arcpatch")
endif()
install(FILES ${python_module} DESTINATION lib/python3/dist-packages/arcpatch
        COMPONENT python_deb EXCLUDE_FROM_ALL)
arcpatch_deb_documents(python3-arcpatch python_deb)

# The Windows build, rebuilt with this one so that the zip holds the same sources' arcpatch.exe.
include(ExternalProject)
ExternalProject_Add(arcpatch_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/windows
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
             -DCMAKE_BUILD_TYPE=Release -DARCPATCH_WERROR=${ARCPATCH_WERROR}
             -DARCPATCH_TESTS=OFF -DARCPATCH_PACKAGE=ON
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

set(CPACK_PACKAGE_NAME arcpatch)
set(CPACK_PACKAGE_VENDOR "the arcpatch developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put edited entries back into an indexed archive, in place")
set(CPACK_STRIP_FILES ON)
# CPack strips with CMAKE_STRIP, here the system's strip through cmake/deb/strip.in.
set(ARCPATCH_SYSTEM_STRIP ${CMAKE_STRIP})
configure_file(cmake/deb/strip.in ${deb_dir}/strip @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_STRIP ${deb_dir}/strip)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# One package for each group of components.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_PROGRAM_DEB_GROUP tool)
set(CPACK_COMPONENT_LIBRARY_GROUP runtime)
set(CPACK_COMPONENT_LIBRARY_DEB_GROUP runtime)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP dev)
set(CPACK_COMPONENT_DEVELOPMENT_DEB_GROUP dev)
set(CPACK_COMPONENT_PYTHON_DEB_GROUP python)
# Read by cmake/cpack_generator.cmake for the Debian packages.
set(CPACK_ARCPATCH_DEB_COMPONENTS program_deb library library_deb development development_deb
                                  python_deb)

# Each description is its synopsis and its text, shown in 80 columns.
set(about_arcpatch [[
arcpatch re-inserts edited files into an archive that holds an entry count, a
table of entry records and their data: each replacement is appended on a
256-byte boundary and its record pointed at it, or, for movie data, written
over the entry's old data where it lies. A run applies every replacement it
finds, or none, and leaves the archive byte for byte as it was when it refuses
or fails. It is meant for modders and fan translators, and for build scripts
working on archives that can be gigabytes large.]])
set(about_library [[
libarcpatch is arcpatch as a library with a C API, for mod managers, build
tools and other programs that put edited entries back into an archive, make,
apply or revert patch files, extract or list entries, without running the
arcpatch program and reading its text.]])

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME arcpatch)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${about_arcpatch}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ARCPATCH_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Its dependencies come from the build (deb_library_control.cmake), not from CPack.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_ARCPATCH_LIBRARY_DEPENDS ${library_control}/depends)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${library_control}/shlibs ${library_control}/symbols ${library_control}/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "edit indexed archives in place - shared library\n${about_library}\n.\nThis package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libarcpatch-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# zstd for the static library, and for the Requires.private of arcpatch.pc, which pkg-config
# reads for every query.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ARCPATCH_LIBRARY_PACKAGE} (= ${deb_version}), libzstd-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "edit indexed archives in place - development files\n${about_library}\n.\nThis package holds the header arcpatch.h, the static library, arcpatch.pc for\npkg-config and the CMake package for find_package(arcpatch).")

# The module loads the library with ctypes, into the python3 it runs in: both of one
# architecture, so python3, not python3:any.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-arcpatch)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# python3 of 3.10 or later, the oldest the module runs on (its data classes have slots).
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= 3.10), ${ARCPATCH_LIBRARY_PACKAGE} (>= ${deb_version})")
# Its maintainer scripts compile the module's bytecode and take it away again
# (cmake/deb/python3-arcpatch/), executable as dpkg wants them, the other control files not.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/deb/python3-arcpatch/postinst
    ${PROJECT_SOURCE_DIR}/cmake/deb/python3-arcpatch/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "edit indexed archives in place - Python 3 module\n${about_library}\n.\nThis package holds the Python 3 module arcpatch, pure Python over ctypes.")

set(CPACK_GENERATOR DEB ZIP)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/publish_packages.cmake)
# Read by those two scripts.
set(CPACK_ARCPATCH_THIS_BUILD ${PROJECT_BINARY_DIR})
set(CPACK_ARCPATCH_WINDOWS_BUILD ${PROJECT_BINARY_DIR}/windows)
set(CPACK_ARCPATCH_PACKAGE_DIR ${ARCPATCH_PACKAGE_DIR})
include(CPack)
