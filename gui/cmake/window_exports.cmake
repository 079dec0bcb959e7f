# Run at build time (cmake -P): lists what the window module takes from the executable
# that loads it, so the executable exports those few symbols and nothing else. Every
# exported symbol lengthens each symbol lookup of every library the process loads.
#   -DNM=... -DMODULE=libomvela_window.so -DARCHIVES="a.a;b.a" -DLIST=out.list -DOPTIONS=out.rsp
# LIST is a linker dynamic list; OPTIONS is a linker response file that exports the list
# and asks for each symbol, so the archive member defining it is linked in even when
# the executable itself never calls it.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D -P --undefined-only ${MODULE}
  OUTPUT_VARIABLE wanted_text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the symbols ${MODULE} needs")
endif()
set(defined)
foreach(archive ${ARCHIVES})
  execute_process(COMMAND ${NM} -P --defined-only ${archive}
    OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot list the symbols of ${archive}")
  endif()
  string(REGEX MATCHALL "(^|\n)[A-Za-z_.$][A-Za-z0-9_.$]* [TtDdBbRrVvWw]" lines "${text}")
  foreach(line ${lines})
    string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${line}")
    list(APPEND defined ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES defined)

set(exports)
string(REGEX MATCHALL "(^|\n)[A-Za-z_.$][A-Za-z0-9_.$@]* U" lines "${wanted_text}")
foreach(line ${lines})
  string(REGEX REPLACE "^\n?([^ @]+).*" "\\1" name "${line}")
  # Ours only: the C++ runtime and the C library come from their shared libraries.
  if(name MATCHES "^_Z[A-Z]*N?K?St" OR name MATCHES "^_ZSt")
    continue()
  endif()
  if(name IN_LIST defined)
    list(APPEND exports ${name})
  elseif(name MATCHES "6omvela")
    # Would fail only when the window opens: fail the build instead.
    message(FATAL_ERROR "${MODULE} needs ${name}, which none of ${ARCHIVES} defines")
  endif()
endforeach()
list(REMOVE_DUPLICATES exports)
list(SORT exports)
if(NOT exports)
  message(FATAL_ERROR "${MODULE} takes nothing from the executable: the symbol listing failed")
endif()

set(list_text "{\n")
set(options_text "--dynamic-list=${LIST}\n")
foreach(name ${exports})
  string(APPEND list_text "  ${name};\n")
  string(APPEND options_text "--undefined=${name}\n")
endforeach()
string(APPEND list_text "};\n")
file(WRITE ${LIST} "${list_text}")
file(WRITE ${OPTIONS} "${options_text}")
