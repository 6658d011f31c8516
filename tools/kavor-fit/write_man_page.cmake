# Writes kavor-fit's manual page: the roff text `TOOL --man` prints, made
# from the same table of options as --help.
execute_process(COMMAND ${TOOL} --man OUTPUT_FILE ${OUT}.new
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.new)
  message(FATAL_ERROR "${TOOL} --man failed: ${rc}")
endif()
file(RENAME ${OUT}.new ${OUT})
