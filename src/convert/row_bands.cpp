#include "convert/row_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <thread>

#include "base/mutex.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lumora::convert {
namespace {

// A frame this large costs about 0.1 ms to convert on one core; below it,
// waking the helper (tens of microseconds on a busy machine) eats the gain.
constexpr size_t kSplitPixels = 320 * 240;
// Scratch and output of a stripe fit in a core's 256 KiB second-level cache
// with room to spare for the source rows.
constexpr size_t kStripeBytes = 96 * 1024;

#ifndef _WIN32
using ProcessId = pid_t;
ProcessId currentProcess() {
  return getpid();
}
#else
using ProcessId = int;  // no fork on Windows
ProcessId currentProcess() {
  return 0;
}
#endif

// The helper thread and the one job it runs at a time. Created by the first
// conversion that splits; runs on its own thread until the process ends.
// `mutex_` guards the job; `busy_` says a conversion has claimed the helper
// (claimed without waiting, so a second converting thread goes alone).
class Helper {
 public:
  Helper() : owner_(currentProcess()) {
    std::thread([this] { run(); }).detach();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  ProcessId owner() const { return owner_; }

  bool tryClaim() {
    bool expected = false;
    return busy_.compare_exchange_strong(expected, true, std::memory_order_acquire);
  }

  // After tryClaim: runs work(context, 1) on the helper; finish() waits for it.
  void start(void (*work)(const void*, int), const void* context) {
    {
      MutexLock lock(mutex_);
      work_ = work;
      context_ = context;
      pending_ = true;
    }
    wake_.notify_one();
  }

  void finish() {
    {
      MutexLock lock(mutex_);
      done_.wait(lock.native(), [this]() REQUIRES(mutex_) { return !pending_; });
    }
    busy_.store(false, std::memory_order_release);
  }

 private:
  void run() {
    MutexLock lock(mutex_);
    for (;;) {
      wake_.wait(lock.native(), [this]() REQUIRES(mutex_) { return pending_ && work_ != nullptr; });
      const auto work = work_;
      const void* context = context_;
      work_ = nullptr;
      lock.unlock();
      work(context, 1);
      lock.lock();
      pending_ = false;
      done_.notify_one();
    }
  }

  const ProcessId owner_;
  std::atomic<bool> busy_{false};
  Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  void (*work_)(const void*, int) GUARDED_BY(mutex_) = nullptr;
  const void* context_ GUARDED_BY(mutex_) = nullptr;
  bool pending_ GUARDED_BY(mutex_) = false;
};

Helper* helper() {
  // Never destroyed: its thread waits on it until the process ends. A forked
  // child makes its own and leaves the parent's alone (its thread is not in
  // the child, and its lock may have been held at the fork). Two threads that
  // race to make one both succeed; the loser's idles.
  static std::atomic<Helper*> current{nullptr};
  Helper* h = current.load(std::memory_order_acquire);
  if (h != nullptr && h->owner() == currentProcess()) return h;
  try {
    h = new Helper;  // see above: deliberately not owned
  } catch (const std::exception&) {
    return nullptr;  // no thread to be had: convert on the calling thread
  }
  current.store(h, std::memory_order_release);
  return h;
}

}  // namespace

int stripeRowsFor(size_t bytesPerRow, int rowAlign) {
  const size_t rows = bytesPerRow == 0 ? 1 : kStripeBytes / bytesPerRow;
  const int aligned = static_cast<int>(std::min<size_t>(rows, 1 << 16));
  return std::max(rowAlign, aligned - aligned % rowAlign);
}

namespace detail {

bool worthSplitting(size_t pixels) {
  return pixels >= kSplitPixels && std::thread::hardware_concurrency() > 1;
}

void runHalves(bool parallel, void (*work)(const void*, int), const void* context) {
  if (parallel) {
    Helper* h = helper();
    if (h != nullptr && h->tryClaim()) {
      h->start(work, context);
      work(context, 0);
      h->finish();
      return;
    }
  }
  work(context, 0);
  work(context, 1);
}

}  // namespace detail
}  // namespace lumora::convert
