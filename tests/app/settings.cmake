eeprog_add_test(tst_settingsfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settingsfile.cpp
                LIBS eeprog_settings eeprog_dialogs)
