# Installs BUILD_DIR into STAGE and checks what a user gets: the programs without a run path,
# the desktop entry, manual pages that render, shell completion that completes, then the .deb:
# its name, its dependencies from the binaries, the udev rule where udev reads it, and lintian.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}/usr
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(programs eeprom-programmer eeprom-cli adapter-sim)
foreach(file bin/eeprom-programmer bin/eeprom-cli bin/adapter-sim
             share/applications/eeprom-programmer.desktop
             share/icons/hicolor/scalable/apps/eeprom-programmer.svg
             share/doc/eeprom-programmer/60-eeprom-adapter.rules
             share/doc/eeprom-programmer/copyright
             lib/udev/rules.d/60-eeprom-adapter.rules
             share/bash-completion/completions/eeprom-cli
             share/zsh/vendor-completions/_eeprom-cli)
  if(NOT EXISTS ${STAGE}/usr/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# A run path of $ORIGIN or the build tree would let a stray library beside the program load.
foreach(program IN LISTS programs)
  execute_process(COMMAND readelf -d ${STAGE}/usr/bin/${program} OUTPUT_VARIABLE dynamic)
  if(dynamic MATCHES "R(UN)?PATH[^\n]*")
    message(FATAL_ERROR "${program} keeps a run path: ${CMAKE_MATCH_0}")
  endif()
endforeach()

execute_process(COMMAND desktop-file-validate
                        ${STAGE}/usr/share/applications/eeprom-programmer.desktop
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR out MATCHES "error")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()

# man's sandbox is off: it does not start under every test runner.
foreach(program IN LISTS programs)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MAN_DISABLE_SECCOMP=1 MANWIDTH=80
                          man --warnings -l ${STAGE}/usr/share/man/man1/${program}.1.gz
                  RESULT_VARIABLE result OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR warnings OR NOT page MATCHES "NAME\n +${program} +- ")
    message(FATAL_ERROR "man ${program}: ${result}\n${warnings}\n${page}")
  endif()
endforeach()

set(bash_completion ${STAGE}/usr/share/bash-completion/completions/eeprom-cli)
execute_process(COMMAND bash -n ${bash_completion} RESULT_VARIABLE result ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "bash completion: ${out}")
endif()
execute_process(COMMAND zsh -n ${STAGE}/usr/share/zsh/vendor-completions/_eeprom-cli
                RESULT_VARIABLE result ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zsh completion: ${out}")
endif()
# What Tab offers after the words before it: subcommands (and the second word of a two-word
# one), a subcommand's options, device names (typed in lower case, after the long or the short
# option), a value list.
foreach(case "eeprom-cli re|read reset reset-cause"
             "eeprom-cli write --no|--no-verify"
             "eeprom-cli program --y|--yes"
             "eeprom-cli read --device 24aa6|24AA64"
             "eeprom-cli read -d 24aa1|24AA16"
             "eeprom-cli verify --device=24AA0|24AA00 24AA01 24AA02 24AA04 24AA08"
             "eeprom-cli read --format |bin hex text"
             "eeprom-cli pool |create show"
             "eeprom-cli pool create --l|--last --lock-timeout"
             "eeprom-cli program --failure-policy |reuse void")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 typed)
  list(GET case 1 expected)
  execute_process(COMMAND ${COMPLETE} ${bash_completion} "${typed}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE offered ERROR_VARIABLE out)
  string(STRIP "${offered}" offered)
  string(REPLACE "\n" " " offered "${offered}")
  if(NOT result EQUAL 0 OR NOT offered STREQUAL expected)
    message(FATAL_ERROR "'${typed}<Tab>' offers '${offered}', not '${expected}' ${out}")
  endif()
endforeach()

execute_process(COMMAND cpack -G DEB -B ${STAGE}/package
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
# The name the README tells users to install.
set(deb ${STAGE}/package/eeprom-programmer_${VERSION}_${arch}.deb)
if(NOT result EQUAL 0 OR NOT EXISTS ${deb})
  file(GLOB debs ${STAGE}/package/*.deb)
  message(FATAL_ERROR "cpack did not write ${deb} (but: ${debs}): ${out}")
endif()
execute_process(COMMAND dpkg-deb --field ${deb} Depends OUTPUT_VARIABLE depends)
foreach(package libc6 libstdc\\+\\+6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins)
  if(NOT depends MATCHES "(^|, )${package}( |,|$)")
    message(FATAL_ERROR "the package does not depend on ${package}: ${depends}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE contents)
foreach(file usr/bin/eeprom-programmer usr/bin/eeprom-cli usr/bin/adapter-sim
             usr/lib/udev/rules.d/60-eeprom-adapter.rules
             usr/share/doc/eeprom-programmer/copyright
             usr/share/man/man1/eeprom-cli.1.gz)
  if(NOT contents MATCHES " \\./${file}\n")
    message(FATAL_ERROR "the package does not hold ${file}:\n${contents}")
  endif()
endforeach()

execute_process(COMMAND lintian --fail-on error ${deb}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR out MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian finds errors:\n${out}")
endif()
message(STATUS "installed and packaged: ${deb}\n${out}")
