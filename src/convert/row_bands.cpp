#include "convert/row_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

#include "base/mutex.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lumora::convert {
namespace {

// A band of this many pixels costs some tens of microseconds to convert on
// one core, well above what handing it to a waiting thread costs; smaller
// frames are converted on the calling thread alone.
constexpr size_t kBandPixels = 64 * 1024;
// Scratch and output of a stripe fit in a core's 256 KiB second-level cache
// with room to spare for the source rows.
constexpr size_t kStripeBytes = 96 * 1024;
// More threads than this gain nothing on a frame of any size.
constexpr unsigned kMostThreads = 63;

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

unsigned cores() {
  const unsigned reported = std::thread::hardware_concurrency();
  return std::min(std::max(reported, 1u), kMostThreads + 1);
}

// One conversion's bands: claimed one at a time, by the caller and the
// pool's threads, under the pool's lock. Lives on the caller's stack until
// every band has run.
struct Job {
  void (*work)(const void*, int) = nullptr;
  const void* context = nullptr;
  int bands = 0;
  int next = 0;      // the next band to claim
  int finished = 0;  // bands that have run
};

// The process's conversion threads and the jobs waiting for them. Created by
// the first conversion that splits; its threads run until the process ends.
// `mutex_` guards the queue and every queued job's counters.
class Pool {
 public:
  Pool() : owner_(currentProcess()) {
    for (unsigned i = 1; i < cores(); ++i) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::exception&) {
        break;  // fewer threads: the callers do the rest
      }
      ++threads_;
    }
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ProcessId owner() const { return owner_; }
  int threads() const { return threads_; }

  // Runs every band of `job`, on this thread and whichever pool threads are
  // free; returns when all have run.
  void run(Job& job) {
    MutexLock lock(mutex_);
    jobs_.push_back(&job);
    // Wake only as many as there are bands for (beside this thread's).
    const int helpers = std::min(job.bands - 1, idle_);
    for (int i = 0; i < helpers; ++i) wake_.notify_one();
    while (job.next < job.bands) {
      const int band = claim(job);
      lock.unlock();
      job.work(job.context, band);
      lock.lock();
      ++job.finished;
    }
    done_.wait(lock.native(), [&job]() REQUIRES(mutex_) { return job.finished == job.bands; });
  }

 private:
  // Under mutex_: the next band of `job`; the job leaves the queue with its
  // last band.
  int claim(Job& job) REQUIRES(mutex_) {
    const int band = job.next++;
    if (job.next == job.bands) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    return band;
  }

  void serve() {
    MutexLock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock.native(), [this]() REQUIRES(mutex_) { return !jobs_.empty(); });
      --idle_;
      while (!jobs_.empty()) {
        Job& job = *jobs_.front();
        const int band = claim(job);
        lock.unlock();
        job.work(job.context, band);
        lock.lock();
        // The job may be gone once its caller sees its last band finished.
        if (++job.finished == job.bands) done_.notify_all();
      }
    }
  }

  const ProcessId owner_;
  int threads_ = 0;
  Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> jobs_ GUARDED_BY(mutex_);
  int idle_ GUARDED_BY(mutex_) = 0;
};

Pool* pool() {
  // Never destroyed: its threads wait on it until the process ends. A forked
  // child makes its own and leaves the parent's alone (its threads are not in
  // the child, and its lock may have been held at the fork). Two threads that
  // race to make one both succeed; the loser's idles.
  static std::atomic<Pool*> current{nullptr};
  Pool* p = current.load(std::memory_order_acquire);
  if (p != nullptr && p->owner() == currentProcess()) return p;
  try {
    p = new Pool;  // see above: deliberately not owned
  } catch (const std::exception&) {
    return nullptr;  // no threads to be had: convert on the calling thread
  }
  current.store(p, std::memory_order_release);
  return p;
}

}  // namespace

int stripeRowsFor(size_t bytesPerRow, int rowAlign) {
  const size_t rows = bytesPerRow == 0 ? 1 : kStripeBytes / bytesPerRow;
  const int aligned = static_cast<int>(std::min<size_t>(rows, 1 << 16));
  return std::max(rowAlign, aligned - aligned % rowAlign);
}

int conversionThreads() {
  if (cores() < 2) return 0;
  Pool* p = pool();
  return p != nullptr ? p->threads() : 0;
}

namespace detail {

int bandsFor(size_t pixels) {
  const size_t worth = pixels / kBandPixels;
  return static_cast<int>(std::max<size_t>(1, std::min<size_t>(worth, cores())));
}

void runBands(int bands, void (*work)(const void*, int), const void* context) {
  Pool* p = bands > 1 ? pool() : nullptr;
  if (p == nullptr || p->threads() == 0) {
    for (int band = 0; band < bands; ++band) work(context, band);
    return;
  }
  Job job;
  job.work = work;
  job.context = context;
  job.bands = bands;
  p->run(job);
}

}  // namespace detail
}  // namespace lumora::convert
