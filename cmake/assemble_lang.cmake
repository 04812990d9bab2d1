# Joins the English language module from its fragments:
#   cmake -DOUT=<file> -DINPUTS=<a;b;...> -P assemble_lang.cmake
# Each fragment is copied whole, in the order given, each ending in a line
# break; the result is replaced only when it changes.
set(text "")
foreach(input ${INPUTS})
  file(READ ${input} part)
  string(APPEND text "${part}")
  if(NOT part MATCHES "\n$")
    string(APPEND text "\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}" @ONLY)
