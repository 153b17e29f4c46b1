# Writes the control files of the library's Debian package into OUTPUT_DIR, from the built
# LIBRARY (SONAME, of ABI):
# - shlibs and symbols, which tell dpkg-shlibdeps what a program linked against the library
#   depends on. The symbols are read from the library's table of exports with NM; each needs
#   PACKAGE of at least VERSION, this release's (safe for the names an earlier release had too,
#   if stricter than they need);
# - triggers, which has ldconfig run once the package is unpacked;
# - depends, the library's own dependencies as dpkg-shlibdeps works them out, which
#   cmake/cpack_generator.cmake gives the package. CPack's own dpkg-shlibdeps run would also
#   write maintainer scripts that call ldconfig, which the trigger replaces.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^ \n]+\n" names "${table}")
set(symbols "")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  if(name STREQUAL "arcpatch_${ABI}")
    # The version node itself, as dpkg-gensymbols lists it.
    set(name "${name}@@${name}")
  endif()
  string(REPLACE "@@" "@" name "${name}")
  string(APPEND symbols " ${name} ${VERSION}\n")
endforeach()
if(NOT SONAME MATCHES "^(.+)\\.so\\.([0-9]+)$")
  message(FATAL_ERROR "${SONAME}: not a SONAME of the form NAME.so.N")
endif()
file(WRITE ${OUTPUT_DIR}/shlibs "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${PACKAGE} (>= ${VERSION})\n")
file(WRITE ${OUTPUT_DIR}/symbols
     "${SONAME} ${PACKAGE} #MINVER#\n* Build-Depends-Package: ${DEV_PACKAGE}\n${symbols}")
file(WRITE ${OUTPUT_DIR}/triggers "activate-noawait ldconfig\n")

# dpkg-shlibdeps wants to run in a source package: an empty debian/control stands for one.
set(source_dir ${OUTPUT_DIR}/shlibdeps)
file(MAKE_DIRECTORY ${source_dir}/debian)
file(WRITE ${source_dir}/debian/control "")
execute_process(COMMAND dpkg-shlibdeps --ignore-missing-info -O ${LIBRARY}
                WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE substitution
                ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT substitution MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps ${LIBRARY} failed:\n${warnings}")
endif()
file(WRITE ${OUTPUT_DIR}/depends "${CMAKE_MATCH_1}")
