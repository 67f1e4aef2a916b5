// The camera device interface: the only way the bound operations reach the
// camera. Twelve operations in a fixed slot order; the object is never
// destroyed through this interface.
#pragma once

#include <cstdint>
#include <functional>

#include "common/device_info.h"

// The description of one frame that getframe fills. The bytes at `buffer`
// stay owned by the camera.
struct FrameInfo {
  uint8_t* buffer;
  uint16_t width;
  uint16_t height;
  char pixelFormat[5];
  uint32_t size;
};

// One native format of the camera.
struct SupportedFormat {
  char pixelFormat[5];
  int32_t width;
  int32_t height;
  int32_t fps;
};

using FrameCallback = std::function<void(int32_t)>;

class Zorvik_Devices {
 public:
  virtual int32_t getFps() = 0;
  virtual bool CInit(DeviceInfo info) = 0;
  virtual bool isOpened() = 0;
  virtual bool initCapture(bool useCurrentFormat) = 0;
  virtual bool setFormat(int32_t width, int32_t height, const wchar_t* pixelFormat) = 0;
  virtual bool getFormat(int32_t* width, int32_t* height, wchar_t* pixelFormat) = 0;
  virtual int32_t getSupportedFormat(uint32_t index, SupportedFormat* format) = 0;
  virtual bool deinitCapture() = 0;
  virtual bool CloseDevice() = 0;
  virtual int32_t getframe(FrameInfo* frame) = 0;
  virtual void registerFrameCallback(FrameCallback callback) = 0;
  virtual void registerNotificationCallback(void* callback) = 0;

 protected:
  ~Zorvik_Devices() = default;
};
