// Runs a bound operation with the interpreter lock released, so other Python
// threads run while it waits or calls the platform. The operation takes the
// operations lock itself, never while the interpreter lock is held: the two
// locks are never waited for in opposite orders. Arguments are converted
// before and results built after, with the interpreter lock held.
//
// The lock is taken back in plain code, never in a destructor: a thread that
// comes back after the interpreter began to finalise is ended by the
// interpreter with a forced unwind, which a destructor (noexcept) would turn
// into std::terminate, aborting the whole process at exit. In plain code the
// unwind passes and only that thread ends, as the interpreter intends.
//
// Better still, a thread that comes back once finalisation has begun does not
// take the lock back at all: the unwind would run its callers' destructors
// (Python references, a caller's buffer) without the lock while the main
// thread tears the interpreter down. It sleeps instead, holding nothing, until
// the process ends (newer interpreters park such threads themselves). Nobody
// waits for it: the interpreter joined its other threads before finalising.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace lumora::module {

inline void parkIfFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  const bool finalizing = Py_IsFinalizing() != 0;
#else
  const bool finalizing = _Py_IsFinalizing() != 0;
#endif
  if (!finalizing) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

template <typename Operation>
auto withoutGil(Operation&& operation) -> decltype(operation()) {
  using Result = decltype(operation());
  PyThreadState* const thread = PyEval_SaveThread();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    try {
      std::forward<Operation>(operation)();
    } catch (...) {
      failure = std::current_exception();
    }
    parkIfFinalizing();
    PyEval_RestoreThread(thread);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    try {
      result.emplace(std::forward<Operation>(operation)());
    } catch (...) {
      failure = std::current_exception();
    }
    parkIfFinalizing();
    PyEval_RestoreThread(thread);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

}  // namespace lumora::module
