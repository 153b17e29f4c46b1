# Read by CPack once for each package: each is packed from its own build tree and install
# component, the Debian package from the build of the package preset, the zip from the Windows
# build inside it.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ARCPATCH_WINDOWS_BUILD};arcpatch;zip;/")
  set(CPACK_PACKAGE_FILE_NAME "arcpatch-${CPACK_PACKAGE_VERSION}-windows-x86_64")
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ARCPATCH_THIS_BUILD};arcpatch;deb;/")
endif()
