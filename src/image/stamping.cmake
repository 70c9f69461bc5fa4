# Device ID and CRC16 stamping, the fields' rules and the image file formats: no widgets.
add_library(eeprog_stamping STATIC
  ${CMAKE_CURRENT_LIST_DIR}/imagebytes.h
  ${CMAKE_CURRENT_LIST_DIR}/imageoutcome.h
  ${CMAKE_CURRENT_LIST_DIR}/stamping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stamping.h
  ${CMAKE_CURRENT_LIST_DIR}/imagefiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imagefiles.h)
target_include_directories(eeprog_stamping PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(eeprog_stamping PUBLIC eeprog_util Qt6::Core)
