# Runs COMMAND (a ;-list, in WORKING_DIRECTORY) and compares the file OUT it
# writes, or its standard output when STDOUT is set, with the committed file
# EXPECTED; HINT says how to regenerate that.
if(STDOUT)
  execute_process(COMMAND ${COMMAND} OUTPUT_FILE ${OUT}
    WORKING_DIRECTORY ${WORKING_DIRECTORY} RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${COMMAND}
    WORKING_DIRECTORY ${WORKING_DIRECTORY} RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${COMMAND} failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${EXPECTED}
  RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${EXPECTED} differs from what ${COMMAND} writes; "
    "${HINT}")
endif()
