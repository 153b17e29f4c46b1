# Run as the development component is installed: fills the install prefix into arcpatch.pc and
# installs it into ARCPATCH_PC_DESTINATION (under the prefix, unless absolute), from the template
# ARCPATCH_PC_TEMPLATE. Each install finishes its own copy, so that installs into two prefixes at
# once (two tests, say) do not write one file.
include(${CMAKE_CURRENT_LIST_DIR}/pc_escape.cmake)

string(SHA1 install_id "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
get_filename_component(template_dir "${ARCPATCH_PC_TEMPLATE}" DIRECTORY)
set(pc_file "${template_dir}/${install_id}/arcpatch.pc")
arcpatch_pc_escape(pc_prefix "${CMAKE_INSTALL_PREFIX}")
configure_file("${ARCPATCH_PC_TEMPLATE}" "${pc_file}" @ONLY)
if(IS_ABSOLUTE "${ARCPATCH_PC_DESTINATION}")
  set(destination "${ARCPATCH_PC_DESTINATION}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${ARCPATCH_PC_DESTINATION}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${pc_file}")
