// Cam.getframe: the description of the next frame; the bytes stay with the
// camera. Cam.readFrame: the newest frame itself, shared with the caller.
#include <cstring>
#include <type_traits>
#include <utility>

#include "capture/pixel_formats.h"
#include "common/trace.h"
#include "ops/camera_calls.h"
#include "ops/engine_frames.h"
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

namespace {

// What a caller says of its memory is data, no code of its own: nothing of
// the module runs under the camera's lock, where the fit is decided.
static_assert(std::is_trivially_copyable_v<ReadDestination>);

// Whether the caller's memory takes a frame of `frame`'s description and
// `length` bytes; the frame's shape goes to `shape`, for the message of one
// it does not take. Plain data, so that nothing of the module runs under
// the camera's lock, where this is asked.
bool fitsDestination(const ReadDestination& destination, const FrameFacts& frame, uint64_t length,
                     FrameShape* shape) {
  *shape = frameShapeOf(frame, length);
  const bool fits = destination.shape ? sameShape(*shape, *destination.shape)
                                      : shapeBytes(*shape) <= destination.capacity;
  return fits && length <= destination.capacity;
}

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
        const uint32_t bytes = convertedBytes(description.width, description.height, target);
        return fitsDestination(destination, factsOf(convertedDescription(description, target)),
                               bytes, &result.refused);
      },
      &taken));
  if (result.outcome != ReadOutcome::Frame) return result;
  const convert::Source source =
      pixelSourceOf(taken.data(), taken.length(), factsOf(taken.description()));
  // Checked before a block is taken for it: a frame of an absurd size or a
  // broken JPEG header costs no allocation.
  result.conversion = convert::checkSource(source);
  if (!result.conversion) {
    result.outcome = ReadOutcome::NotConverted;
    return result;
  }
  const uint32_t bytes =
      convertedBytes(taken.description().width, taken.description().height, target);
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
  const FrameDescription converted = convertedDescription(taken.description(), target);
  result.description = factsOf(converted);
  result.size = bytes;
  if (block) {
    block->description() = converted;
    result.frame = bytesOf(shareFrame(std::move(block)));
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
    FrameRef block;
    result.outcome = readOutcomeOf(camera.readFrame(timeoutMs, &block));
    if (block) {
      result.description = factsOf(block->description());
      result.size = block->size();
      result.frame = bytesOf(std::move(block));
    }
    return result;
  }
  TakenFrame taken;
  result.outcome = readOutcomeOf(camera.takeFrame(
      timeoutMs,
      [&](const FrameDescription& description, uint32_t length) {
        return fitsDestination(destination, factsOf(description), length, &result.refused);
      },
      &taken));
  if (result.outcome != ReadOutcome::Frame) return result;
  // The one copy of this frame, straight into the caller's memory.
  std::memcpy(destination.bytes, taken.data(), taken.length());
  result.description = factsOf(taken.description());
  result.size = taken.length();
  return result;
}

void setConsoleTrace(bool enabled) {
  setConsoleTraceEnabled(enabled);
}

}  // namespace lumora::ops
