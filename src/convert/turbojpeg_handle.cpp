/*
 * Both accessors lend a raw pointer that a thread-local owner destroys, so callers must not free
 * it or keep it past a discard.
 */
#include "convert/turbojpeg_handle.h"

#include <memory>

namespace lumora::convert {
namespace {

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

Handle& decompressorSlot() {
  thread_local Handle handle;
  return handle;
}

}  // namespace

tjhandle threadDecompressor() {
  Handle& handle = decompressorSlot();
  // An empty slot, whether new or discarded, is filled here.
  if (!handle) handle.reset(tjInitDecompress());
  return handle.get();
}

void discardThreadDecompressor() {
  decompressorSlot().reset();
}

tjhandle threadCompressor() {
  thread_local Handle handle(tjInitCompress());
  return handle.get();
}

}  // namespace lumora::convert
