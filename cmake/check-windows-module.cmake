# Checks a Windows extension library MODULE with OBJDUMP: it exports the
# module entry points ENTRIES, imports python311.dll, and needs none of the
# toolchain's own runtime DLLs, which a Windows machine does not have (they
# are linked in statically). Run with cmake -P.
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
foreach(entry IN LISTS ENTRIES)
  if(NOT dump MATCHES "\\] ${entry}\n")
    message(FATAL_ERROR "${MODULE} does not export ${entry}")
  endif()
endforeach()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
string(TOLOWER "${imports}" imports)
if(NOT imports MATCHES "dll name: python311\\.dll")
  message(FATAL_ERROR "${MODULE} does not import python311.dll: ${imports}")
endif()
foreach(runtime libstdc\\+\\+-6 libgcc_s_seh-1 libwinpthread-1)
  if(imports MATCHES "dll name: ${runtime}\\.dll")
    message(FATAL_ERROR "${MODULE} needs the toolchain's ${runtime}.dll")
  endif()
endforeach()
