# Run by CPack after each generator's packages: copies them to where the packages are handed
# out, and writes SHA256SUMS there anew for this version's packages, the earlier one's included.
file(COPY ${CPACK_PACKAGE_FILES} DESTINATION ${CPACK_ARCPATCH_PACKAGE_DIR})
file(GLOB packages RELATIVE ${CPACK_ARCPATCH_PACKAGE_DIR}
     ${CPACK_ARCPATCH_PACKAGE_DIR}/*arcpatch*_${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}_*.deb
     ${CPACK_ARCPATCH_PACKAGE_DIR}/arcpatch-${CPACK_PACKAGE_VERSION}-*.zip)
set(sums "")
foreach(package IN LISTS packages)
  file(SHA256 ${CPACK_ARCPATCH_PACKAGE_DIR}/${package} sum)
  string(APPEND sums "${sum}  ${package}\n")
endforeach()
file(WRITE ${CPACK_ARCPATCH_PACKAGE_DIR}/SHA256SUMS "${sums}")
