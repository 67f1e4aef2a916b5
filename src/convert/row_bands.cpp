#include "convert/row_bands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>

#include "base/mutex.h"

#ifndef _WIN32
#include <sched.h>
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace lumora::convert {
namespace {

// A band of this many pixels costs about ten microseconds to convert to
// colour on one core, well above what handing it to a waiting thread costs
// (a compare-and-swap and a few cache lines); smaller frames are converted
// on the calling thread alone.
constexpr size_t kBandPixels = 64 * 1024;
constexpr size_t kLargestBandPixels = 256 * 1024;
// What a slot's claim word can count.
constexpr size_t kMostBands = 255;
// Scratch and output of a stripe fit in a core's 256 KiB second-level cache
// with room to spare for the source rows.
constexpr size_t kStripeBytes = 96 * 1024;
// More threads than this gain nothing on a frame of any size.
constexpr unsigned kMostThreads = 63;
// How long a pool thread that just ran a band looks for the next job before
// it sleeps: a camera's next frame (or the next of a program converting
// frames in a row) then finds it awake, instead of waiting the tens of
// microseconds a sleeping thread takes to wake, which is the whole time a
// band takes on a fast core.
constexpr auto kLinger = std::chrono::microseconds(30);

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

// The cores this process may run on (its affinity, where the system has
// one: a program pinned to two cores gets a pool for two), read once.
unsigned cores() {
  static const unsigned count = [] {
    unsigned reported = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      reported = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    return std::min(std::max(reported, 1u), kMostThreads + 1);
  }();
  return count;
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// One conversion's bands, published in a slot of the pool. The claim word
// packs the slot's generation, its band count and the next band to claim,
// so a band is claimed by one compare-and-swap that fails once the slot has
// moved on to another conversion; a successful claim also makes the job's
// description (written before the word was published) visible. The owner
// reuses the slot only once every band has finished, so what a claim reads
// stays put until its band is done.
struct Slot {
  std::atomic<uint64_t> claim{0};  // generation << 16 | bands << 8 | next
  std::atomic<int> finished{0};
  std::atomic<bool> owned{false};
  void (*work)(const void*, int) = nullptr;
  const void* context = nullptr;
};

constexpr uint64_t kByte = 0xff;
int bandsOf(uint64_t word) {
  return static_cast<int>((word >> 8) & kByte);
}
int nextOf(uint64_t word) {
  return static_cast<int>(word & kByte);
}
// Conversions that can be split at once; one more converts on its own thread.
constexpr int kSlots = 16;

// The process's conversion threads and the slots they serve. Created by the
// first conversion that splits; its threads run until the process ends.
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

  // Runs every band on this thread and whichever pool threads are free;
  // returns when all have run.
  void run(int bands, void (*work)(const void*, int), const void* context) {
    Slot* slot = takeSlot();
    if (slot == nullptr) {  // every slot busy: this thread alone
      for (int band = 0; band < bands; ++band) work(context, band);
      return;
    }
    slot->work = work;
    slot->context = context;
    slot->finished.store(0, std::memory_order_relaxed);
    const uint64_t generation = generation_.fetch_add(1, std::memory_order_relaxed) + 1;
    slot->claim.store(generation << 16 | static_cast<uint64_t>(bands) << 8,
                      std::memory_order_release);
    announce(bands - 1);
    // This thread takes whatever band nobody has taken yet.
    while (runOneBand(*slot)) {
    }
    // The rest are running on other threads: each a band's time at most.
    for (int spin = 0; slot->finished.load(std::memory_order_acquire) < bands; ++spin) {
      if (spin < kSpinsBeforeYield) {
        relax();
      } else {
        std::this_thread::yield();
      }
    }
    slot->claim.store(0, std::memory_order_relaxed);
    slot->owned.store(false, std::memory_order_release);
  }

 private:
  // Spinning is cheap beside a band; yielding to a busy machine can hand the
  // core to another process for a whole time slice.
  static constexpr int kSpinsBeforeYield = 16384;

  Slot* takeSlot() {
    for (Slot& slot : slots_) {
      bool expected = false;
      if (slot.owned.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        return &slot;
      }
    }
    return nullptr;
  }

  // Claims and runs one band of `slot`; false when none was left.
  static bool runOneBand(Slot& slot) {
    uint64_t word = slot.claim.load(std::memory_order_acquire);
    while (nextOf(word) < bandsOf(word)) {
      if (slot.claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        slot.work(slot.context, nextOf(word));
        slot.finished.fetch_add(1, std::memory_order_release);
        return true;
      }
    }
    return false;
  }

  // One band of any slot; false when there was none.
  bool runAnyBand() {
    for (Slot& slot : slots_) {
      if (runOneBand(slot)) return true;
    }
    return false;
  }

  // A new job is out: as many sleeping threads as it has bands for others
  // wake to look (the threads still lingering after their last band take
  // the rest, or this caller does).
  void announce(int helpers) {
    // Sequentially consistent, as the sleeper's side: either it sees the new
    // epoch before it sleeps, or this sees it asleep.
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) > 0) {
      MutexLock lock(mutex_);
      if (helpers >= threads_) {
        wake_.notify_all();
      } else {
        for (int i = 0; i < helpers; ++i) wake_.notify_one();
      }
    }
  }

  void serve() {
    bool worked = false;  // ran a band since it last slept
    for (;;) {
      const uint64_t seen = epoch_.load(std::memory_order_acquire);
      if (runAnyBand()) {
        worked = true;
        continue;
      }
      // Nothing to do. A thread that just ran a band looks again for a
      // short while (a camera's next frame, or the next of a program
      // converting in a row, then finds it awake); one woken for a job
      // that others took sleeps again at once, so a small job does not
      // cost every thread a linger.
      bool announced = false;
      if (worked) {
        const auto until = std::chrono::steady_clock::now() + kLinger;
        for (int spin = 0; !announced; ++spin) {
          announced = epoch_.load(std::memory_order_acquire) != seen;
          if (spin % 64 == 63 && std::chrono::steady_clock::now() > until) break;
          relax();
        }
      }
      if (announced) continue;
      worked = false;
      MutexLock lock(mutex_);
      sleeping_.fetch_add(1, std::memory_order_acq_rel);
      wake_.wait(lock.native(), [&] { return epoch_.load(std::memory_order_acquire) != seen; });
      sleeping_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  const ProcessId owner_;
  int threads_ = 0;
  Slot slots_[kSlots];
  std::atomic<uint64_t> generation_{0};
  // Counts the jobs announced; a thread sleeps until it moves.
  std::atomic<uint64_t> epoch_{0};
  std::atomic<int> sleeping_{0};
  Mutex mutex_;  // for wake_ alone
  std::condition_variable wake_;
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
  // Two bands per core, or bands of at most kLargestBandPixels for a large
  // frame on few cores, so the last band anybody waits for is short.
  const size_t workers = cores();
  const size_t wanted = std::max(2 * workers, pixels / kLargestBandPixels);
  size_t bands = std::clamp<size_t>(std::min(worth, wanted), 1, kMostBands);
  // Whole rounds of bands: with every worker on one at a time, a count just
  // past a multiple of the workers leaves a band to run alone at the end,
  // while the others wait.
  if (bands > workers) bands = std::min(kMostBands, (bands + workers - 1) / workers * workers);
  return static_cast<int>(bands);
}

void runBands(int bands, void (*work)(const void*, int), const void* context) {
  Pool* p = bands > 1 ? pool() : nullptr;
  if (p == nullptr || p->threads() == 0) {
    for (int band = 0; band < bands; ++band) work(context, band);
    return;
  }
  p->run(bands, work, context);
}

}  // namespace detail
}  // namespace lumora::convert
