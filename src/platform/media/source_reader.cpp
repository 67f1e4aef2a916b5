// The source reader's COM face. Created by MFCreateSourceReaderFromMediaSource
// on the caller's thread and owned by its references; media-type calls run
// on the caller's thread, samples are served by a ReaderWorker on a thread of
// the reader's own. Releasing the last reference stops that thread and joins
// it before anything it uses is freed.
#include <optional>
#include <thread>
#include <utility>

#include "platform/media/attribute_values.h"
#include "platform/media/format_choice.h"
#include "platform/media/media_types.h"
#include "platform/media/reader_worker.h"
#include "platform/system/faults.h"

namespace lumora::platform {
namespace {

// The index 0 and the symbolic constant both name the one stream that a reader serves.
bool isVideoStream(DWORD stream) {
  return stream == 0 || stream == MF_SOURCE_READER_FIRST_VIDEO_STREAM;
}

// The request that a caller's media type makes, or MF_E_INVALIDMEDIATYPE.
HRESULT readRequest(IMFMediaType* type, FormatRequest* request) {
  GUID major{};
  const HRESULT majorRead = readGUID(type, MF_MT_MAJOR_TYPE, &major);
  if (SUCCEEDED(majorRead) && major != MFMediaType_Video) return MF_E_INVALIDMEDIATYPE;
  // A type without a major type is accepted as video, but one whose major type cannot be read for
  // another reason is refused.
  if (FAILED(majorRead) && majorRead != MF_E_ATTRIBUTENOTFOUND) return MF_E_INVALIDMEDIATYPE;

  GUID subtype{};
  UINT64 size = 0;
  if (FAILED(readGUID(type, MF_MT_SUBTYPE, &subtype)) ||
      FAILED(readUINT64(type, MF_MT_FRAME_SIZE, &size))) {
    return MF_E_INVALIDMEDIATYPE;
  }
  // Zero stands for a subtype off the FourCC base, so such a format is refused before any
  // matching.
  request->fourcc = fourCCOf(subtype);
  if (request->fourcc == 0) return MF_E_INVALIDMEDIATYPE;
  // The size packs both numbers into 64 bits, width on top: for 1920 by 1080 the high half gives
  // 1920 and the low half 1080.
  request->width = highHalf(size);
  request->height = lowHalf(size);

  UINT64 rate = 0;
  const HRESULT rateRead = readUINT64(type, MF_MT_FRAME_RATE, &rate);
  // The rate is optional, and when absent the request's rate is left unset. When present it stays
  // a pair, so 30000 over 1001 is kept exactly and not rounded.
  if (SUCCEEDED(rateRead)) {
    request->rate = std::make_pair(highHalf(rate), lowHalf(rate));
  } else if (rateRead != MF_E_ATTRIBUTENOTFOUND) {
    return MF_E_INVALIDMEDIATYPE;
  }
  return S_OK;
}

// Ties media-type calls, which go straight to the source's device, to a worker that serves
// samples. Without a callback no thread is started: media types still work, ReadSample fails and
// Flush has nothing to drop.
class SourceReader final : public RefCounted<IMFSourceReader> {
 public:
  // Whether there is a callback is noted in the initializer list, because the body then moves it
  // into the worker.
  SourceReader(ComPtr<MediaSource> source, ComPtr<IMFSourceReaderCallback> callback)
      : source_(std::move(source)), asynchronous_(static_cast<bool>(callback)) {
    // Attaching supersedes the source's earlier readers from this moment, even if this reader has
    // no callback and never asks for a frame.
    worker_ = std::make_shared<ReaderWorker>(source_, std::move(callback), source_->attachReader());
    if (asynchronous_) {
      // The thread gets its own shared reference to the worker, which keeps the worker alive if
      // the destructor has to detach the thread.
      thread_ = std::thread([worker = worker_] { worker->run(); });
    }
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IMFSourceReader) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IMFSourceReader*>(this);
    return S_OK;
  }

  STDMETHODIMP GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    const HRESULT fault = faults::check(faults::Call::GetNativeMediaType);
    if (FAILED(fault)) return fault;
    if (!isVideoStream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    std::shared_ptr<CaptureDevice> device;
    const HRESULT hr = source_->device(&device);
    if (FAILED(hr)) return hr;
    const std::vector<VideoFormat> natives = device->nativeFormats();
    // This is how an enumeration ends: with three native formats, indexes 0 to 2 give a type and 3
    // gets this code.
    if (index >= natives.size()) return MF_E_NO_MORE_TYPES;
    *type = makeMediaType(natives[index]).detach();
    return S_OK;
  }

  STDMETHODIMP GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    const HRESULT fault = faults::check(faults::Call::GetCurrentMediaType);
    if (FAILED(fault)) return fault;
    if (!isVideoStream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    std::shared_ptr<CaptureDevice> device;
    HRESULT hr = source_->device(&device);
    if (FAILED(hr)) return hr;
    // Asked of the device on each call, not remembered by the reader, so it also reflects a change
    // made through another reader of the same source.
    VideoFormat current;
    hr = device->currentFormat(&current);
    if (FAILED(hr)) return hr;
    *type = makeMediaType(current).detach();
    return S_OK;
  }

  STDMETHODIMP SetCurrentMediaType(DWORD stream, DWORD* /*reserved*/, IMFMediaType* type) override {
    if (type == nullptr) return E_POINTER;
    const HRESULT fault = faults::check(faults::Call::SetCurrentMediaType);
    if (FAILED(fault)) return fault;
    if (!isVideoStream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    FormatRequest request;
    HRESULT hr = readRequest(type, &request);
    if (FAILED(hr)) return hr;
    std::shared_ptr<CaptureDevice> device;
    hr = source_->device(&device);
    if (FAILED(hr)) return hr;
    // An unreadable current format is no error here; the choice is then made without one.
    std::optional<VideoFormat> current;
    VideoFormat reported;
    if (SUCCEEDED(device->currentFormat(&reported))) current = reported;
    VideoFormat chosen;
    hr = chooseNativeFormat(device->nativeFormats(), request, current, &chosen);
    if (FAILED(hr)) return hr;
    // The source checks for shutdown again under its lock, since it may have been shut down after
    // the device was fetched. A running stream stops here, and the worker starts it anew for a
    // request that is still waiting.
    return source_->applyFormat(chosen);
  }

  STDMETHODIMP ReadSample(DWORD stream, DWORD controlFlags, DWORD* actualStream, DWORD* streamFlags,
                          LONGLONG* timestamp, IMFSample** sample) override {
    const HRESULT fault = faults::check(faults::Call::ReadSample);
    if (FAILED(fault)) return fault;
    // Outputs belong to the synchronous form. A reader without a callback answers E_NOTIMPL when
    // given some and E_INVALIDARG when given none; a reader with a callback refuses them.
    const bool anyOutput = actualStream || streamFlags || timestamp || sample;
    // Only the asynchronous form is provided: samples come to the callback.
    if (!asynchronous_) return anyOutput ? E_NOTIMPL : E_INVALIDARG;
    if (anyOutput) return E_INVALIDARG;
    if (!isVideoStream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    // Success means only that the request was queued; its result comes later through OnReadSample,
    // unless a flush or stop drops it.
    return worker_->request((controlFlags & MF_SOURCE_READER_CONTROLF_DRAIN) != 0);
  }

  STDMETHODIMP Flush(DWORD stream) override {
    const HRESULT fault = faults::check(faults::Call::Flush);
    // An armed success code other than S_OK (S_FALSE) is answered as it is.
    if (fault != S_OK) return fault;
    if (!isVideoStream(stream) && stream != MF_SOURCE_READER_ALL_STREAMS) {
      return MF_E_INVALIDSTREAMNUMBER;
    }
    // The stream value goes through unchanged, so OnFlush gets the same value the caller passed,
    // including the one for all streams. The call does not wait for OnFlush.
    if (asynchronous_) worker_->flush(stream);
    return S_OK;
  }

 private:
  ~SourceReader() override {
    // Must come before the join, which would otherwise wait for a loop that has no reason to end.
    worker_->stop();
    // A reader without a callback has no thread to end.
    if (!thread_.joinable()) return;
    // Released from inside its own callback: the worker cannot join itself;
    // it ends on its own after the callback returns and frees the shared state.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      // This waits for a callback in progress to return, so the thread that releases the last
      // reference must not hold a lock which that callback needs.
      thread_.join();
    }
  }

  const ComPtr<MediaSource> source_;
  const bool asynchronous_;
  std::shared_ptr<ReaderWorker> worker_;
  std::thread thread_;
};

}  // namespace
}  // namespace lumora::platform

HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader) {
  using namespace lumora::platform;
  if (reader == nullptr) return E_POINTER;
  *reader = nullptr;
  const HRESULT fault = faults::check(faults::Call::MFCreateSourceReaderFromMediaSource);
  if (FAILED(fault)) return fault;
  ComPtr<MediaSource> ours = standInSourceOf(source);
  // A null source and one from elsewhere both end here, because the reader relies on MediaSource's
  // own methods.
  if (!ours) return E_INVALIDARG;
  // Fetched only to refuse a source that is already shut down; the reader asks the source for the
  // device again whenever it needs it.
  std::shared_ptr<CaptureDevice> device;
  const HRESULT hr = ours->device(&device);
  if (FAILED(hr)) return hr;

  ComPtr<IMFSourceReaderCallback> callback;
  ComPtr<IUnknown> callbackObject;
  // Missing attributes or a missing callback entry are no error: the callback stays null and the
  // reader is built without a thread.
  if (attributes != nullptr &&
      SUCCEEDED(readUnknown(attributes, MF_SOURCE_READER_ASYNC_CALLBACK, &callbackObject))) {
    const HRESULT found =
        callbackObject->QueryInterface(IID_IMFSourceReaderCallback, callback.putVoid());
    // An object that is present but lacks the callback interface fails the creation, so the caller
    // does not silently get a reader that delivers no samples.
    if (FAILED(found)) return found;
  }
  *reader = makeCom<SourceReader>(std::move(ours), std::move(callback)).detach();
  return S_OK;
}
