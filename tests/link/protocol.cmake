# The adapter protocol: against the in-process fake port, and against the simulated adapter on
# a pseudo-terminal.
eeprog_add_test(tst_adapterprotocol SOURCES tst_adapterprotocol.cpp
                LIBS eeprog_protocol eeprog_testsupport Qt6::Widgets)
eeprog_add_test(tst_protocol_sim SOURCES tst_protocol_sim.cpp
                LIBS eeprog_protocol Qt6::Widgets)
