// The calling thread's TurboJPEG decompressor and compressor, made on first
// use and freed when the thread ends: a handle holds a few kilobytes of
// decoder state that every frame would otherwise allocate again. Null when
// libjpeg-turbo could not make one (out of memory).
#pragma once

#include <turbojpeg.h>

namespace lumora::convert {

tjhandle threadDecompressor();
tjhandle threadCompressor();

// Frees the thread's decompressor after a failure: libjpeg keeps tables
// from one picture to the next, and a picture cut short leaves broken ones
// that would fail every sound picture after it. The next call makes a new one.
void discardThreadDecompressor();

}  // namespace lumora::convert
