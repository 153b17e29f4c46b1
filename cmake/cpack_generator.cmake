# Read by CPack once for each generator: each packs from its own build tree, the Debian packages
# from the build of the package preset, one package for each group of its components (the
# synopsis is each package's own, the first line of its description), the zip from the Windows
# build inside it.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ARCPATCH_WINDOWS_BUILD};arcpatch;zip;/")
  set(CPACK_PACKAGE_FILE_NAME "arcpatch-${CPACK_PACKAGE_VERSION}-windows-x86_64")
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ARCPATCH_THIS_BUILD};arcpatch;ALL;/")
  set(CPACK_COMPONENTS_ALL ${CPACK_ARCPATCH_DEB_COMPONENTS})
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  file(READ ${CPACK_ARCPATCH_LIBRARY_DEPENDS} CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS)
endif()
