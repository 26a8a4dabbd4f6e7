# Renders a man page as plain text with CRLF line ends, as Notepad shows it,
# for Windows (-rwindows=1: the page's Windows commands and items):
#   cmake -DGROFF=groff -DPAGE=page.7 -DOUTPUT=SCENARIOS.txt -P render_page.cmake
execute_process(
  COMMAND ${GROFF} -rwindows=1 -t -man -Tascii -P-cbou -ww ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE} (${status}): ${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
