# arcpatch_pc_escape(VAR PATH): PATH as a value of arcpatch.pc. pkg-config splits its flags at
# spaces, but not at escaped ones, and ends a line at a #, but not at an escaped one: a path with
# either in it is written escaped, or each flag that names it falls apart in two or is cut short.
function(arcpatch_pc_escape var path)
  string(REPLACE " " "\\ " path "${path}")
  string(REPLACE "#" "\\#" path "${path}")
  set(${var} "${path}" PARENT_SCOPE)
endfunction()
