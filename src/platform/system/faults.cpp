// The fault registry. Every slot is one 64-bit atomic word (result code in the
// high half, countdown in the low half), so arming and checking need no lock
// and the statics stay trivially destructible: checks made during process
// teardown still find them.
#include "platform/system/faults.h"

#include <array>
#include <atomic>
#include <type_traits>

namespace lumora::platform::faults {
namespace {

// Countdown values of a slot: 0 disarmed, kEveryCall armed for good, n > 0
// fails on the n-th check from now.
constexpr uint32_t kDisarmed = 0;
constexpr uint32_t kEveryCall = 0xFFFFFFFFu;
constexpr int kHalfBits = 32;

constexpr uint64_t pack(HRESULT result, uint32_t countdown) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(result)) << kHalfBits) | countdown;
}
constexpr uint32_t countdownOf(uint64_t word) {
  return static_cast<uint32_t>(word);
}
constexpr HRESULT resultOf(uint64_t word) {
  return static_cast<HRESULT>(static_cast<uint32_t>(word >> kHalfBits));
}

constexpr size_t kCallCount = static_cast<size_t>(Call::Count);
#define LUMORA_FAULT_ONE(name) +1
constexpr size_t kSampleFaultCount = 1 LUMORA_SAMPLE_FAULTS(LUMORA_FAULT_ONE);  // None too
#undef LUMORA_FAULT_ONE

// Set by every arm, cleared by clearAll: the one load a check costs when
// nothing was armed.
std::atomic<bool> anyArmed{false};
std::array<std::atomic<uint64_t>, kCallCount> callSlots{};
// Indexed by SampleFault; the slot of None stays unused.
std::array<std::atomic<uint64_t>, kSampleFaultCount> sampleSlots{};

static_assert(std::is_trivially_destructible_v<decltype(callSlots)>);
static_assert(std::is_trivially_destructible_v<decltype(anyArmed)>);

uint32_t countdownFor(uint32_t nth) {
  return nth == 0 ? kEveryCall : nth;
}

void armSlot(std::atomic<uint64_t>& slot, HRESULT result, uint32_t nth) {
  slot.store(pack(result, countdownFor(nth)), std::memory_order_release);
  anyArmed.store(true, std::memory_order_release);
}

// Advances the slot by one check; true when this check is the one that fails.
bool fires(std::atomic<uint64_t>& slot, HRESULT* result) {
  uint64_t word = slot.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t countdown = countdownOf(word);
    if (countdown == kDisarmed) return false;
    *result = resultOf(word);
    if (countdown == kEveryCall) return true;
    const uint64_t next = countdown == 1 ? pack(S_OK, kDisarmed) : pack(*result, countdown - 1);
    if (slot.compare_exchange_weak(word, next, std::memory_order_acq_rel)) return countdown == 1;
  }
}

#define LUMORA_FAULT_NAME(name) #name,

constexpr std::array<std::string_view, kCallCount> kCallNames = {
    LUMORA_FAULT_CALLS(LUMORA_FAULT_NAME)};
// Indexed by SampleFault, None first.
constexpr std::array<std::string_view, kSampleFaultCount> kSampleFaultNames = {
    "None", LUMORA_SAMPLE_FAULTS(LUMORA_FAULT_NAME)};

#undef LUMORA_FAULT_NAME

}  // namespace

void arm(Call call, HRESULT result, uint32_t nth) {
  const auto index = static_cast<size_t>(call);
  if (index >= kCallCount) return;
  armSlot(callSlots[index], result, nth);
}

void armSample(SampleFault fault, uint32_t nth) {
  const auto index = static_cast<size_t>(fault);
  if (fault == SampleFault::None || index >= kSampleFaultCount) return;
  // The result half is unused for samples; the fault is the slot itself.
  armSlot(sampleSlots[index], E_FAIL, nth);
}

void clearAll() {
  anyArmed.store(false, std::memory_order_release);
  for (auto& slot : callSlots) slot.store(pack(S_OK, kDisarmed), std::memory_order_release);
  for (auto& slot : sampleSlots) slot.store(pack(S_OK, kDisarmed), std::memory_order_release);
}

HRESULT check(Call call) {
  if (!anyArmed.load(std::memory_order_relaxed)) return S_OK;
  const auto index = static_cast<size_t>(call);
  if (index >= kCallCount) return S_OK;
  HRESULT result = S_OK;
  return fires(callSlots[index], &result) ? result : S_OK;
}

SampleFault checkSample() {
  if (!anyArmed.load(std::memory_order_relaxed)) return SampleFault::None;
  // Every armed sample fault counts this sample; the first that fires wins.
  SampleFault hit = SampleFault::None;
  for (size_t i = 1; i < kSampleFaultCount; ++i) {
    HRESULT unused = S_OK;
    if (fires(sampleSlots[i], &unused) && hit == SampleFault::None) {
      hit = static_cast<SampleFault>(i);
    }
  }
  return hit;
}

std::optional<Call> callFromName(std::string_view name) {
  for (size_t i = 0; i < kCallCount; ++i) {
    if (kCallNames[i] == name) return static_cast<Call>(i);
  }
  return std::nullopt;
}

std::string_view callName(Call call) {
  const auto index = static_cast<size_t>(call);
  return index < kCallCount ? kCallNames[index] : std::string_view();
}

std::string_view sampleFaultName(SampleFault fault) {
  const auto index = static_cast<size_t>(fault);
  return index < kSampleFaultCount ? kSampleFaultNames[index] : std::string_view();
}

std::optional<SampleFault> sampleFaultFromName(std::string_view name) {
  for (size_t i = 1; i < kSampleFaultCount; ++i) {
    if (kSampleFaultNames[i] == name) return static_cast<SampleFault>(i);
  }
  return std::nullopt;
}

}  // namespace lumora::platform::faults
