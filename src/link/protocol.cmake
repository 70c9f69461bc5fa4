# The adapter's EEPROM command set over the command link.
qt_add_library(eeprog_protocol STATIC
    ${CMAKE_CURRENT_LIST_DIR}/adapterprotocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/adapterprotocol.h
)
target_include_directories(eeprog_protocol PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(eeprog_protocol PUBLIC eeprog_commandlink eeprog_link eeprog_image eeprog_dialogs Qt6::Core)
