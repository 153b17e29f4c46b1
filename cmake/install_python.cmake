# Run as the python component is installed: writes the module's _installed.py, which names the
# library installed with it (ARCPATCH_PYTHON_LIBRARY, under the prefix unless absolute) relative
# to the module's folder (ARCPATCH_PYTHON_DESTINATION, likewise), so that the module finds it
# wherever the prefix is given, and moved. Each install writes its own copy, as install_pc.cmake
# does.
function(under_prefix var path)
  if(IS_ABSOLUTE "${path}")
    set(${var} "${path}" PARENT_SCOPE)
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()
under_prefix(module_dir "${ARCPATCH_PYTHON_DESTINATION}")
under_prefix(library "${ARCPATCH_PYTHON_LIBRARY}")
file(RELATIVE_PATH relative "${module_dir}" "${library}")
string(REPLACE "\\" "\\\\" relative "${relative}")
string(REPLACE "\"" "\\\"" relative "${relative}")

string(SHA1 install_id "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(generated "${ARCPATCH_PYTHON_STAGING}/${install_id}/_installed.py")
file(WRITE "${generated}"
     "\"\"\"Written by the install: the library installed with this module.\"\"\"\n\n"
     "# Relative to this module's folder.\nLIBRARY = \"${relative}\"\n")
file(INSTALL DESTINATION "${module_dir}" TYPE FILE FILES "${generated}")
