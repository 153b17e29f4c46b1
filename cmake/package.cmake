# The packages (the package preset): a Debian package of this build, and a zip of arcpatch.exe
# for Windows, which a cross build of the same sources makes inside this one. One CPack run packs
# both, each from its own build tree (cmake/cpack_generator.cmake), and hands them out with their
# SHA-256 sums in ARCPATCH_PACKAGE_DIR (cmake/publish_packages.cmake).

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

# Debian wants the manual and the changelogs compressed, without a time stamp, and the licence as
# the copyright file. The package's own changelog says only where the package came from: the
# changes are in the upstream one, CHANGELOG.md.
set(deb_dir ${PROJECT_BINARY_DIR}/deb)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
string(CONCAT debian_changelog
       "arcpatch (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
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
add_custom_target(arcpatch_deb_files ALL
                  DEPENDS ${deb_dir}/arcpatch.1.gz ${deb_dir}/changelog.gz
                          ${deb_dir}/changelog.Debian.gz)
install(TARGETS arcpatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${deb_dir}/arcpatch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${deb_dir}/changelog.gz ${deb_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES cmake/deb/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME arcpatch COMPONENT deb EXCLUDE_FROM_ALL)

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
# Debian shows the description in 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
arcpatch re-inserts edited files into an archive that holds an entry count, a
table of entry records and their data: each replacement is appended on a
256-byte boundary and its record pointed at it, or, for movie data, written
over the entry's old data where it lies. A run applies every replacement it
finds, or none, and leaves the archive byte for byte as it was when it refuses
or fails. It is meant for modders and fan translators, and for build scripts
working on archives that can be gigabytes large.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB ZIP)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/publish_packages.cmake)
# Read by those two scripts.
set(CPACK_ARCPATCH_THIS_BUILD ${PROJECT_BINARY_DIR})
set(CPACK_ARCPATCH_WINDOWS_BUILD ${PROJECT_BINARY_DIR}/windows)
set(CPACK_ARCPATCH_PACKAGE_DIR ${ARCPATCH_PACKAGE_DIR})
include(CPack)
