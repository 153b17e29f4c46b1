# Writes the zip's texts for Windows into OUTPUT_DIR: README.txt, WINDOWS.txt (docs/windows.md)
# and LICENSE.txt, and the manual
# MANUAL rendered by GROFF as plain text in arcpatch.txt, all with Windows line ends.
function(write_with_crlf path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${path} "${text}")
endfunction()

file(READ ${SOURCE_DIR}/README.md readme)
write_with_crlf(${OUTPUT_DIR}/README.txt "${readme}")
file(READ ${SOURCE_DIR}/docs/windows.md windows)
write_with_crlf(${OUTPUT_DIR}/WINDOWS.txt "${windows}")
file(READ ${SOURCE_DIR}/LICENSE license)
write_with_crlf(${OUTPUT_DIR}/LICENSE.txt "${license}")
# Plain ASCII: bold and underline by overstriking would show as stray characters in Notepad.
execute_process(COMMAND ${GROFF} -t -man -Tascii -P-cbou ${MANUAL}
                OUTPUT_VARIABLE manual COMMAND_ERROR_IS_FATAL ANY)
write_with_crlf(${OUTPUT_DIR}/arcpatch.txt "${manual}")
