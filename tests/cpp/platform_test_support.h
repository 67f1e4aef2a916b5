// Shared pieces of the platform tests: a source-reader callback that records
// what arrives, and a fixture that lists one fake camera and opens it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fake_provider.h"
#include "listed_devices.h"
#include "platform/com/com_ptr.h"
#include "platform/com/ref_counted.h"
#include "platform/platform.h"
#include "platform/system/faults.h"

namespace lumora::test {

// Generous: an event that must happen is waited for this long.
constexpr std::chrono::seconds kDeadline{10};

// One OnReadSample call as the callback saw it.
struct Delivery {
  HRESULT status = S_OK;
  DWORD flags = 0;
  LONGLONG timestamp = 0;
  bool hasSample = false;
  const BYTE* data = nullptr;  // the locked buffer's address
  DWORD length = 0;
  std::optional<UINT64> deviceTimestamp;  // MFSampleExtension_DeviceTimestamp
};

// Records deliveries and flushes; may keep samples (keepSamples) or run a
// hook inside OnReadSample.
class RecordingCallback final : public platform::RefCounted<IMFSourceReaderCallback> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IMFSourceReaderCallback) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IMFSourceReaderCallback*>(this);
    return S_OK;
  }
  STDMETHODIMP OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG timestamp,
                            IMFSample* sample) override {
    Delivery d;
    d.status = status;
    d.flags = flags;
    d.timestamp = timestamp;
    d.hasSample = sample != nullptr;
    if (sample != nullptr) {
      ComPtr<IMFMediaBuffer> buffer;
      if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.put()))) {
        BYTE* data = nullptr;
        DWORD max = 0;
        if (SUCCEEDED(buffer->Lock(&data, &max, &d.length))) {
          d.data = data;
          buffer->Unlock();
        }
      }
      UINT64 stamp = 0;
      if (SUCCEEDED(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &stamp))) {
        d.deviceTimestamp = stamp;
      }
    }
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      deliveries_.push_back(d);
      if (keepSamples && sample != nullptr) kept_.emplace_back(sample);
      hook = onSample;
    }
    changed_.notify_all();
    if (hook) hook();
    return S_OK;
  }
  STDMETHODIMP OnFlush(DWORD stream) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flushes_.push_back(stream);
    }
    changed_.notify_all();
    return S_OK;
  }
  STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  // Waits until at least `count` deliveries arrived; returns them all.
  std::vector<Delivery> waitDeliveries(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return deliveries_.size() >= count; });
    return deliveries_;
  }
  std::vector<DWORD> waitFlushes(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return flushes_.size() >= count; });
    return flushes_;
  }
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  // The samples kept so far (keepSamples), handed to the caller.
  std::vector<ComPtr<IMFSample>> takeKeptSamples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(kept_);
  }

  // Set before the first request.
  bool keepSamples = false;
  std::function<void()> onSample;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  std::vector<DWORD> flushes_;
  std::vector<ComPtr<IMFSample>> kept_;
};

// One fake camera, listed and opened as a media source; faults cleared
// before and after.
class OpenCameraTest : public ::testing::Test {
 protected:
  OpenCameraTest()
      : provider_({camera->entry(L"Fake Camera", L"\\\\?\\fake#vid_1234&pid_5678#0#{x}")}) {
    platform::faults::clearAll();
  }
  ~OpenCameraTest() override { platform::faults::clearAll(); }

 public:
  // Activates the listed camera.
  ComPtr<IMFMediaSource> openSource() {
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(MFEnumDeviceSources(attributes.get(), &activates, &count), S_OK);
    ComPtr<IMFMediaSource> source;
    if (count == 1) {
      EXPECT_EQ(activates[0]->ActivateObject(IID_IMFMediaSourceEx, source.putVoid()), S_OK);
    }
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);
    return source;
  }

  // An asynchronous reader of `source` that calls `callback`.
  static ComPtr<IMFSourceReader> openReader(IMFMediaSource* source,
                                            IMFSourceReaderCallback* callback) {
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
    attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
    ComPtr<IMFSourceReader> reader;
    EXPECT_EQ(MFCreateSourceReaderFromMediaSource(source, attributes.get(), reader.put()), S_OK);
    return reader;
  }

  static HRESULT request(IMFSourceReader* reader, DWORD flags = 0) {
    return reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, flags, nullptr, nullptr, nullptr,
                              nullptr);
  }

  std::shared_ptr<fake::FakeCamera> camera = std::make_shared<fake::FakeCamera>();

 private:
  test::ListedDevices provider_;
};

}  // namespace lumora::test
