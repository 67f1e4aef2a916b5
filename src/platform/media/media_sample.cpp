#include "platform/media/media_sample.h"

#include <utility>

#include "platform/com/ref_counted.h"
#include "platform/media/attribute_store.h"
#include "platform/system/faults.h"

namespace lumora::platform {
namespace {

using Ticks100ns = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// Puts the device's capture time on a sample, as a capture source does on the
// real platform, or takes away the stamp of the frame the sample carried
// before.
void stampCaptureTime(AttributeValues& values, std::optional<CaptureTime> captured) {
  const int64_t ticks =
      captured ? std::chrono::duration_cast<Ticks100ns>(captured->time_since_epoch()).count() : 0;
  if (ticks > 0) {
    values.put(MFSampleExtension_DeviceTimestamp, static_cast<UINT64>(ticks));
  } else {
    values.erase(MFSampleExtension_DeviceTimestamp);
  }
}

class MediaBuffer final : public RefCounted<IMFMediaBuffer> {
 public:
  MediaBuffer() = default;
  explicit MediaBuffer(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) {
    data_ = owned_.data();
    capacity_ = static_cast<DWORD>(owned_.size());
    length_ = capacity_;
  }

  // Lends the buffer `lease`'s memory, for reading only.
  void lend(std::shared_ptr<CaptureDevice> device, std::unique_ptr<FrameLease> lease,
            bool reportEmpty) {
    device_ = std::move(device);
    lease_ = std::move(lease);
    data_ = const_cast<BYTE*>(lease_->data());
    capacity_ = lease_->capacity();
    length_ = reportEmpty ? 0 : lease_->length();
  }
  // Gives the lent frame back to the device.
  void giveBack() {
    data_ = nullptr;
    capacity_ = length_ = 0;
    lease_.reset();
    device_.reset();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IMFMediaBuffer) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IMFMediaBuffer*>(this);
    return S_OK;
  }
  STDMETHODIMP Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
    if (buffer == nullptr) return E_POINTER;
    const HRESULT fault = faults::check(faults::Call::BufferLock);
    if (FAILED(fault)) return fault;
    *buffer = data_;
    if (maxLength != nullptr) *maxLength = capacity_;
    if (currentLength != nullptr) *currentLength = length_;
    return S_OK;
  }
  STDMETHODIMP Unlock() override { return S_OK; }
  STDMETHODIMP GetCurrentLength(DWORD* currentLength) override {
    if (currentLength == nullptr) return E_POINTER;
    *currentLength = length_;
    return S_OK;
  }

 private:
  // Declared before the lease: the lease goes back to the device first.
  std::shared_ptr<CaptureDevice> device_;
  std::unique_ptr<FrameLease> lease_;
  std::vector<uint8_t> owned_;
  BYTE* data_ = nullptr;
  DWORD capacity_ = 0;
  DWORD length_ = 0;
};

// Its attributes hold the device's capture time (MFSampleExtension_DeviceTimestamp).
class Sample : public AttributeStore<IMFSample> {
 public:
  explicit Sample(ComPtr<MediaBuffer> buffer)
      : AttributeStore<IMFSample>(IID_IMFSample), buffer_(std::move(buffer)) {}

  // Read with every frame, on the reader's worker: a GetUINT64 fault armed
  // for the engine's reads of media types is not spent here.
  STDMETHODIMP GetUINT64(REFGUID key, UINT64* value) override {
    if (value == nullptr) return E_POINTER;
    return values().getUINT64(key, value);
  }

  STDMETHODIMP GetBufferCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    *buffer = nullptr;
    const HRESULT fault = faults::check(faults::Call::GetBufferByIndex);
    if (FAILED(fault)) return fault;
    if (index != 0) return E_INVALIDARG;
    *buffer = ComPtr<IMFMediaBuffer>(buffer_.get()).detach();
    return S_OK;
  }

 protected:
  MediaBuffer& buffer() { return *buffer_; }

 private:
  const ComPtr<MediaBuffer> buffer_;
};

}  // namespace

class LentSample final : public Sample {
 public:
  LentSample() : Sample(makeCom<MediaBuffer>()) {}

  void lend(std::shared_ptr<CaptureDevice> device, std::unique_ptr<FrameLease> lease,
            bool reportEmpty) {
    stampCaptureTime(values(), lease->captureTime());
    buffer().lend(std::move(device), std::move(lease), reportEmpty);
  }
  // True when the caller's reference to this sample is the only one and the
  // sample's is the only one to its buffer: then nobody else can reach either.
  bool heldOnlyByCaller() { return isSoleReference() && buffer().isSoleReference(); }
  void giveBack() { buffer().giveBack(); }
};

LentSamples::LentSamples() = default;
LentSamples::~LentSamples() = default;

ComPtr<IMFSample> LentSamples::wrap(std::shared_ptr<CaptureDevice> device,
                                    std::unique_ptr<FrameLease> lease, bool reportEmpty) {
  ComPtr<LentSample> sample = std::move(spare_);
  if (!sample) sample = makeCom<LentSample>();
  sample->lend(std::move(device), std::move(lease), reportEmpty);
  return ComPtr<IMFSample>(sample.get());
}

void LentSamples::giveBack(ComPtr<IMFSample> sample) {
  if (!sample) return;
  // Only samples that wrap() made come back here.
  ComPtr<LentSample> lent(static_cast<LentSample*>(sample.get()));
  sample.reset();
  if (!lent->heldOnlyByCaller()) return;
  lent->giveBack();
  spare_ = std::move(lent);
}

ComPtr<IMFSample> makeOwnedSample(std::vector<uint8_t> bytes, std::optional<CaptureTime> captured) {
  auto sample = makeCom<Sample>(makeCom<MediaBuffer>(std::move(bytes)));
  stampCaptureTime(sample->values(), captured);
  return ComPtr<IMFSample>(sample.get());
}

}  // namespace lumora::platform
