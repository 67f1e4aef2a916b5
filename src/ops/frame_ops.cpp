// Cam.getframe: the description of the next frame; the bytes stay with the
// camera. Cam.readFrame: the newest frame itself, shared with the caller.
#include <cstring>
#include <utility>

#include "capture/pixel_formats.h"
#include "common/trace.h"
#include "ops/camera_calls.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "ops/operations_lock.h"

namespace lumora::ops {

FrameResult getframe() {
  OperationScope operation;
  // Cleared: the camera leaves pixel-format bytes it does not name unwritten.
  FrameInfo info = {};
  FrameResult result;
  result.code = moduleState().cam->getframe(&info);
  consoleTrace("Ostra-getframeWrapper()  if (result == Result::Ok) , BEFORE\n");
  if (result.code == Ok) {
    result.width = info.width;
    result.height = info.height;
    std::memcpy(result.pixelFormat, info.pixelFormat, sizeof result.pixelFormat);
    result.size = info.size;
    result.buffer = info.buffer;
    consoleTrace("Ostra-getframeWrapper()  if (result == Result::Ok) , After\n");
  } else {
    consoleTrace("Ostra-getframeWrapper()  if (result == Result::Ok) , Else condition failed\n");
  }
  return result;
}

ReadOutcome readOutcomeOf(Devices::ReadOutcome outcome) {
  using Engine = Devices::ReadOutcome;
  switch (outcome) {
    case Engine::Frame:
      return ReadOutcome::Frame;
    case Engine::TimedOut:
      return ReadOutcome::TimedOut;
    case Engine::NotOpen:
      return ReadOutcome::NotOpen;
    case Engine::Unplugged:
      return ReadOutcome::Unplugged;
    case Engine::NoBandwidth:
      return ReadOutcome::NoBandwidth;
    case Engine::DoesNotFit:
      return ReadOutcome::DoesNotFit;
    case Engine::NoMemory:
      return ReadOutcome::NoMemory;
    case Engine::NotConverted:
      return ReadOutcome::NotConverted;
  }
  return ReadOutcome::NotOpen;
}

PixelLayout pixelLayoutOf(const FrameDescription& description) {
  const GUID& subtype = description.subtype;
  return PixelLayout{subtypeText(subtype), findPixelFormatCode(subtype)};
}

namespace {

// readFrame with a conversion: the frame taken is converted straight from
// the camera's buffer (or the block it is in) into a new pool block or the
// caller's memory; the conversion is that frame's one pass over its pixels.
ReadFrameResult readConverted(Devices& camera, uint32_t timeoutMs,
                              const ReadDestination& destination, convert::Target target) {
  ReadFrameResult result;
  TakenFrame taken;
  result.outcome = readOutcomeOf(camera.takeFrame(
      timeoutMs,
      [&](const FrameDescription& description, uint32_t) {
        if (destination.bytes == nullptr) return true;
        const uint32_t bytes = convertedBytes(description, target);
        if (destination.fits &&
            !destination.fits(convertedDescription(description, target), bytes)) {
          return false;
        }
        return bytes <= destination.capacity;
      },
      &taken));
  if (result.outcome != ReadOutcome::Frame) return result;
  const convert::Source source = pixelSourceOf(taken.data(), taken.length(), taken.description());
  // Checked before a block is taken for it: a frame of an absurd size or a
  // broken JPEG header costs no allocation.
  result.conversion = convert::checkSource(source);
  if (!result.conversion) {
    result.outcome = ReadOutcome::NotConverted;
    return result;
  }
  const uint32_t bytes = convertedBytes(taken.description(), target);
  FrameWriter block;
  uint8_t* into = destination.bytes;
  if (into == nullptr) {
    block = camera.newFrameBlock(bytes);
    if (!block) {
      result.outcome = ReadOutcome::NoMemory;
      return result;
    }
    into = block->data();
  }
  const size_t stride = static_cast<size_t>(source.width) * convert::channelsOf(target);
  result.conversion =
      convert::convertFrame(source, target, 1, convert::Destination{into, stride, bytes});
  if (!result.conversion) {
    result.outcome = ReadOutcome::NotConverted;
    return result;
  }
  result.description = convertedDescription(taken.description(), target);
  result.size = bytes;
  if (block) {
    block->description() = result.description;
    result.frame = shareFrame(std::move(block));
  }
  return result;
}

}  // namespace

ReadFrameResult readFrame(uint32_t timeoutMs, const ReadDestination& destination) {
  OperationScope operation;
  return readFrameFrom(moduleState().camera(), timeoutMs, destination);
}

ReadFrameResult readFrameFrom(Devices& camera, uint32_t timeoutMs,
                              const ReadDestination& destination) {
  if (destination.convert)
    return readConverted(camera, timeoutMs, destination, *destination.convert);
  ReadFrameResult result;
  if (destination.bytes == nullptr) {
    result.outcome = readOutcomeOf(camera.readFrame(timeoutMs, &result.frame));
    if (result.frame) {
      result.description = result.frame->description();
      result.size = result.frame->size();
    }
    return result;
  }
  TakenFrame taken;
  result.outcome = readOutcomeOf(camera.takeFrame(
      timeoutMs,
      [&](const FrameDescription& description, uint32_t length) {
        if (destination.fits && !destination.fits(description, length)) return false;
        return length <= destination.capacity;
      },
      &taken));
  if (result.outcome != ReadOutcome::Frame) return result;
  // The one copy of this frame, straight into the caller's memory.
  std::memcpy(destination.bytes, taken.data(), taken.length());
  result.description = taken.description();
  result.size = taken.length();
  return result;
}

void setConsoleTrace(bool enabled) {
  setConsoleTraceEnabled(enabled);
}

}  // namespace lumora::ops
