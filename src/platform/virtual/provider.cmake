# The virtual-camera provider's sources, for the platform library (CMakeLists.txt
# takes the provider.cmake of every folder that registered_providers.h names).
target_sources(lumora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/control_bank.cpp
  ${CMAKE_CURRENT_LIST_DIR}/description.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_look.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual_provider.cpp)
# The description's file and the stream's hold: POSIX, or Windows' own.
if(WIN32)
  target_sources(lumora_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/windows_files.cpp)
else()
  target_sources(lumora_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/description_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/description_watch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stream_lock.cpp)
endif()
