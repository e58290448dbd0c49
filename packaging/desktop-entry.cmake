# Writes a desktop entry from its template with the program's absolute path in the Exec line,
# quoted by the desktop-entry rules. Run at install time, and by scripts/run for the build's program:
#   cmake -D TEMPLATE=<entry.in> -D PROGRAM=<absolute path> -D OUTPUT=<file> [-D ENTRY_NAME=<name>]
#         [-D HIDDEN=ON] -P desktop-entry.cmake
# A path holding a control character cannot be written into an entry: nothing is written then.

# One argument of an Exec line. Quoted only when the rules ask for it, so that launchers that split
# the line on spaces (xdg-open without a desktop environment) still read a plain path.
function(desktop_exec_argument text out)
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 controls)
  if(text MATCHES "[${controls}]")
    message(FATAL_ERROR "cannot write a desktop entry for a path holding a control character: ${text}")
  endif()
  string(REPLACE "%" "%%" arg "${text}")
  if(arg MATCHES "[ \"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" arg "${arg}")
    set(arg "\"${arg}\"")
  endif()
  # The Exec value is a string value too: its own escaping doubles every backslash.
  string(REPLACE "\\" "\\\\" arg "${arg}")
  set(${out} "${arg}" PARENT_SCOPE)
endfunction()

function(write_desktop_entry template program output)
  if(NOT IS_ABSOLUTE "${program}")
    message(FATAL_ERROR "the program's path must be absolute: ${program}")
  endif()
  desktop_exec_argument("${program}" ENTRY_EXEC)
  if(NOT ENTRY_NAME)
    set(ENTRY_NAME Duskreel)
  endif()
  configure_file("${template}" "${output}" @ONLY)
  if(HIDDEN)
    file(APPEND "${output}" "NoDisplay=true\n")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(required TEMPLATE PROGRAM OUTPUT)
    if(NOT DEFINED ${required})
      message(FATAL_ERROR "usage: cmake -D TEMPLATE=... -D PROGRAM=... -D OUTPUT=... -P desktop-entry.cmake")
    endif()
  endforeach()
  write_desktop_entry("${TEMPLATE}" "${PROGRAM}" "${OUTPUT}")
endif()
