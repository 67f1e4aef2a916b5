// COM on this thread as the enumerator leaves it, for the life of the
// object. The media platform is not started here: the library started it
// when it was loaded, as it does in a plain Python interpreter.
#pragma once

#include <objbase.h>

namespace lumora::test {

class ComApartment {
 public:
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

}  // namespace lumora::test
