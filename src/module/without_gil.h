// Runs a bound operation with the interpreter lock released, so other Python
// threads run while it waits or calls the platform. The operation takes the
// operations lock itself, never while the interpreter lock is held: the two
// locks are never waited for in opposite orders. Arguments are converted
// before and results built after, with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace lumora::module {

template <typename Operation>
auto withoutGil(Operation&& operation) -> decltype(operation()) {
  pybind11::gil_scoped_release released;
  return std::forward<Operation>(operation)();
}

}  // namespace lumora::module
