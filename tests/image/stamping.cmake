eeprog_add_test(tst_stamping SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_stamping.cpp LIBS eeprog_stamping)
eeprog_add_test(tst_imagefiles SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_imagefiles.cpp LIBS eeprog_stamping)
