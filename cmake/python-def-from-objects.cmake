# Writes DEF, a module-definition file for python311.dll that exports every
# Python C-API symbol the objects in OBJECTS use. Data symbols (types,
# singletons, exception objects) are marked DATA, so no call thunk is made
# for them. Run with cmake -P.
set(symbols "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} -u ${object} OUTPUT_VARIABLE undefined
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[ \t]U[ \t]+(__imp_)?_?Py[A-Za-z0-9_]*" found "${undefined}")
  foreach(entry IN LISTS found)
    string(REGEX REPLACE "^[ \t]U[ \t]+(__imp_)?" "" name "${entry}")
    list(APPEND symbols ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)

set(text "LIBRARY python311.dll\nEXPORTS\n")
foreach(name IN LISTS symbols)
  if(name MATCHES "(_Type|Struct)$" OR name MATCHES "^PyExc_")
    string(APPEND text "    ${name} DATA\n")
  else()
    string(APPEND text "    ${name}\n")
  endif()
endforeach()
file(WRITE ${DEF} "${text}")
