# The extension libraries for 64-bit Windows: lumora.pyd (carrying the lumora,
# Ext and HID entry points) and the kit's converters, _pixels.pyd. No
# interpreter is asked: the CPython 3.11 headers come with the Windows
# pyconfig.h (LUMORA_WINDOWS_PYTHON_INCLUDE: CPython's Include/ plus
# PC/pyconfig.h, e.g. from Debian's python3.11 source package); the import
# library for python311.dll is made from the symbols the modules' objects
# use. pybind11 is header-only (LUMORA_PYBIND11_INCLUDE).
# scripts/windows-wheel.py packs them into a wheel.
set(LUMORA_WINDOWS_PYTHON_INCLUDE "" CACHE PATH
    "CPython 3.11 Include/ with the Windows pyconfig.h")
set(LUMORA_PYBIND11_INCLUDE "" CACHE PATH "pybind11's include directory")
if(NOT EXISTS "${LUMORA_WINDOWS_PYTHON_INCLUDE}/pyconfig.h" OR
   NOT EXISTS "${LUMORA_PYBIND11_INCLUDE}/pybind11/pybind11.h")
  message(FATAL_ERROR "The Windows extension needs LUMORA_WINDOWS_PYTHON_INCLUDE and "
                      "LUMORA_PYBIND11_INCLUDE; configure with -DLUMORA_BUILD_PYTHON=OFF "
                      "to build without it")
endif()
find_program(LUMORA_DLLTOOL NAMES ${LUMORA_MINGW_TRIPLE}-dlltool dlltool REQUIRED)

function(lumora_windows_python_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} SYSTEM PRIVATE ${LUMORA_WINDOWS_PYTHON_INCLUDE}
                                                      ${LUMORA_PYBIND11_INCLUDE})
  # PC/pyconfig.h tells 64-bit Windows apart only for Microsoft's compiler.
  target_compile_definitions(${target} PRIVATE MS_WIN64)
  target_compile_options(${target} PRIVATE -fvisibility=hidden)
endfunction()
lumora_windows_python_objects(lumora_python_objects ${LUMORA_MODULE_SOURCES})
target_link_libraries(lumora_python_objects PRIVATE lumora_engine lumora_warnings)
lumora_windows_python_objects(lumora_kit_pixels_objects src/module/kit_pixels_module.cpp
                              src/module/pixel_arrays.cpp)
target_link_libraries(lumora_kit_pixels_objects PRIVATE lumora_convert lumora_warnings)

set(LUMORA_PYTHON_DEF "${CMAKE_CURRENT_BINARY_DIR}/python311.def")
set(LUMORA_PYTHON_IMPLIB "${CMAKE_CURRENT_BINARY_DIR}/libpython311.a")
add_custom_command(
  OUTPUT ${LUMORA_PYTHON_IMPLIB}
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDEF=${LUMORA_PYTHON_DEF}
          "-DOBJECTS=$<TARGET_OBJECTS:lumora_python_objects>;$<TARGET_OBJECTS:lumora_kit_pixels_objects>"
          -P ${CMAKE_CURRENT_LIST_DIR}/python-def-from-objects.cmake
  COMMAND ${LUMORA_DLLTOOL} -d ${LUMORA_PYTHON_DEF} -l ${LUMORA_PYTHON_IMPLIB} -D python311.dll
  DEPENDS lumora_python_objects $<TARGET_OBJECTS:lumora_python_objects>
          lumora_kit_pixels_objects $<TARGET_OBJECTS:lumora_kit_pixels_objects>
  COMMENT "Import library for python311.dll"
  VERBATIM)
add_custom_target(lumora_python_implib DEPENDS ${LUMORA_PYTHON_IMPLIB})

add_library(lumora_python MODULE $<TARGET_OBJECTS:lumora_python_objects>)
set_target_properties(lumora_python PROPERTIES OUTPUT_NAME lumora PREFIX "" SUFFIX ".pyd")
add_dependencies(lumora_python lumora_python_implib)
target_link_libraries(lumora_python PRIVATE lumora_engine ${LUMORA_PYTHON_IMPLIB})

add_library(lumora_kit_pixels MODULE $<TARGET_OBJECTS:lumora_kit_pixels_objects>)
set_target_properties(lumora_kit_pixels PROPERTIES OUTPUT_NAME _pixels PREFIX "" SUFFIX ".pyd")
add_dependencies(lumora_kit_pixels lumora_python_implib)
target_link_libraries(lumora_kit_pixels PRIVATE lumora_convert ${LUMORA_PYTHON_IMPLIB})
