// Narrow texts of the engine's fixed-width records as Python str.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>

namespace lumora::module {

// Exactly `size` bytes, zero bytes included, decoded as UTF-8 with every
// invalid byte replaced by U+FFFD.
pybind11::str decodeUtf8Replace(const char* bytes, size_t size);

// The bytes of a zero-terminated field up to its first zero byte, never
// reading past the field's width, decoded as decodeUtf8Replace does.
template <size_t N>
pybind11::str decodeField(const char (&field)[N]) {
  const void* end = std::memchr(field, '\0', N);
  const size_t size =
      end == nullptr ? N : static_cast<size_t>(static_cast<const char*>(end) - field);
  return decodeUtf8Replace(field, size);
}

}  // namespace lumora::module
