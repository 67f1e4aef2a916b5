# The V4L2 provider's sources, for the platform library (CMakeLists.txt
# takes the provider.cmake of every folder that registered_providers.h names).
# Linux's only: Windows lists its real devices itself.
if(WIN32)
  return()
endif()
target_sources(lumora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_buffer_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_exposure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_frame_rate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v4l2_timestamps.cpp)
