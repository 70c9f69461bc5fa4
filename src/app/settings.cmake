# The settings file beside the program.
qt_add_library(eeprog_settings STATIC
    ${CMAKE_CURRENT_LIST_DIR}/settingsfile.cpp ${CMAKE_CURRENT_LIST_DIR}/settingsfile.h
    ${CMAKE_CURRENT_LIST_DIR}/settings.h
)
target_include_directories(eeprog_settings PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(eeprog_settings PUBLIC Qt6::Core PRIVATE eeprog_dialogs)
