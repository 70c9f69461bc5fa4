# Fails when BINARY needs Qt's GUI or widget libraries.
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd ${BINARY} failed")
endif()
if(libraries MATCHES "libQt6(Gui|Widgets)")
  message(FATAL_ERROR "${BINARY} links ${CMAKE_MATCH_0}:\n${libraries}")
endif()
message(STATUS "${BINARY}: no Qt GUI or widget libraries")
