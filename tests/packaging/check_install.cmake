# Installs BUILD_DIR into STAGE and checks what a desktop user gets, then builds the .deb.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}/usr
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

foreach(file bin/eeprom-programmer bin/eeprom-cli
             share/applications/eeprom-programmer.desktop
             share/icons/hicolor/scalable/apps/eeprom-programmer.svg
             share/doc/eeprom-programmer/60-eeprom-adapter.rules)
  if(NOT EXISTS ${STAGE}/usr/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

execute_process(COMMAND desktop-file-validate
                        ${STAGE}/usr/share/applications/eeprom-programmer.desktop
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR out MATCHES "error")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()

execute_process(COMMAND cpack -G DEB -B ${STAGE}/package
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
file(GLOB debs ${STAGE}/package/*.deb)
if(NOT result EQUAL 0 OR NOT debs)
  message(FATAL_ERROR "cpack failed: ${out}")
endif()
execute_process(COMMAND dpkg-deb --field ${debs} Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "libqt6widgets6")
  message(FATAL_ERROR "the package does not depend on the Qt runtime: ${depends}")
endif()
execute_process(COMMAND dpkg-deb --contents ${debs} OUTPUT_VARIABLE contents)
if(NOT contents MATCHES "usr/bin/eeprom-programmer")
  message(FATAL_ERROR "the package does not hold the program:\n${contents}")
endif()
message(STATUS "installed and packaged: ${debs}")
