// Turning an opened camera into a streaming one, and the streaming switch.
#include "capture/devices.h"
#include "common/trace.h"

namespace {

// Frame size and rate attributes pack two 32-bit numbers into one.
UINT64 packPair(uint32_t high, uint32_t low) {
  return (static_cast<UINT64>(high) << 32) | static_cast<UINT64>(low);
}

}  // namespace

bool Devices::initCapture(bool useCurrentFormat) {
  trace(1, L"initCapture ++\n");
  if (!isOpened()) {
    trace(1, L"isOpened False\n");
    return false;
  }
  const char* failedCall = nullptr;
  if (FAILED(buildReader(&failedCall))) return false;

  if (useCurrentFormat) {
    static_cast<Zorvik_Devices*>(this)->getFormat(&width, &height, format);
    trace(1, L"getFormat success and format is %d\n\n", static_cast<int>(format[0]));
    trace(1, L"width is %d\n\nHeight is %d\n\n", width, height);
  } else if (!try_format()) {
    return false;
  }
  return startStreamingRun();
}

HRESULT Devices::buildReader(const char** failedCall) {
  ComPtr<IMFAttributes> attributes;
  HRESULT hr = MFCreateAttributes(attributes.put(), 1);
  if (FAILED(hr)) {
    trace(1, L"MFCreateAttributes Failed\n");
    *failedCall = "MFCreateAttributes";
    return hr;
  }
  trace(0, L"MFCreateAttributes success\n");

  hr = attributes->SetUINT32(MF_READWRITE_DISABLE_CONVERTERS, TRUE);
  if (FAILED(hr)) {
    trace(1, L"SetUINT32 Failed\n");
    *failedCall = "IMFAttributes::SetUINT32";
    return hr;
  }
  trace(0, L"SetUINT32 success\n");

  hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                           MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  if (FAILED(hr)) {
    trace(1, L"CInit::SetGUID Failed\r\n");
    *failedCall = "IMFAttributes::SetGUID";
    return hr;
  }
  trace(0, L"CInit::SetGUID success\r\n");

  hr = attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK,
                              static_cast<IMFSourceReaderCallback*>(this));
  if (FAILED(hr)) {
    trace(1, L"CInit::SetUnknown failed\r\n");
    *failedCall = "IMFAttributes::SetUnknown";
    return hr;
  }
  trace(0, L"CInit::SetUnknown success\r\n");

  // The replaced reader leaves the slot before the new one exists, so no
  // sample handler asks it for more. Where its release would shut the
  // source down it is kept, untouched, until CloseDevice; elsewhere it is
  // released now (its release joins its worker).
  if (kReaderReleaseShutsSourceDown) {
    if (IMFSourceReader* replaced = engine_.m_videoSourceReader.take()) {
      engine_.retiredReaders.push_back(ComPtr<IMFSourceReader>::adopt(replaced));
    }
  } else {
    engine_.m_videoSourceReader.reset();
  }
  IMFSourceReader* reader = nullptr;
  hr = MFCreateSourceReaderFromMediaSource(m_videoSource.get(), attributes.get(), &reader);
  if (FAILED(hr)) {
    trace(1, L"CInit::MFCreateSourceReaderFromMediaSource failed\r\n");
    *failedCall = "MFCreateSourceReaderFromMediaSource";
    return hr;
  }
  engine_.m_videoSourceReader.adopt(reader);
  trace(0, L"CInit::MFCreateSourceReaderFromMediaSource success\r\n");
  attributes.reset();
  trace(0, L"debug::Device open success\r\n");
  return S_OK;
}

bool Devices::startStreamingRun() {
  const bool signalTaken = beginFrameRun();
  if (!setStreaming(true)) {
    // Nothing streams: getframe answers a pending signal at once, as before.
    if (signalTaken) {
      if (HANDLE event = engine_.frameWaitEvent.load()) SetEvent(event);
    }
    trace(1, L"stream on is getting failed\r\n");
    return false;
  }
  // A second request in flight keeps the stream going while the sample
  // handler is busy with the first.
  if (IMFSourceReader* reader = engine_.m_videoSourceReader.get()) {
    if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                                  nullptr))) {
      lostRequests.fetch_add(1);  // getframe starts this chain again
    }
  }
  trace(0, L"InitCapture success\r\n");
  return true;
}

bool Devices::try_format() {
  ComPtr<IMFMediaType> type;
  if (FAILED(MFCreateMediaType(type.put()))) {
    trace(1, L"CSetCameraProperty::MFCreateMediaType failed\r\n");
    type.reset();
    trace(1, L"CInit::try_format failed\r\n");
    return false;
  }
  if (!type) {
    trace(1, L"CInit::try_format failed\r\n");
    return false;
  }

  const wchar_t* failure = nullptr;
  if (FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video))) {
    failure = L"CSetCameraProperty::SetGUID MAJOR_TYPE failed\r\n";
  } else if (FAILED(type->SetGUID(MF_MT_SUBTYPE, subtype))) {
    failure = L"CSetCameraProperty::SetGUID SUBTYPE failed\r\n";
  } else if (FAILED(type->SetUINT64(MF_MT_FRAME_SIZE, packPair(static_cast<uint32_t>(width),
                                                               static_cast<uint32_t>(height))))) {
    failure = L"CSetCameraProperty::MFSetAttributeSize failed\r\n";
  } else if (FAILED(engine_.m_videoSourceReader->SetCurrentMediaType(0, nullptr, type.get()))) {
    failure = L"CSetCameraProperty::SetCurrentMediaType failed\r\n";
  }
  type.reset();
  if (failure != nullptr) {
    trace(1, failure);
    trace(1, L"CInit::try_format failed\r\n");
    return false;
  }
  trace(1, L"try_format success and format is %d\n\n", static_cast<int>(format[0]));
  return true;
}

bool Devices::setStreaming(bool on) {
  if (on == engine_.v4l_streamStarted.load()) return on;
  if (!isOpened()) return !on;

  if (on) {
    if (!engine_.m_videoSourceReader) return true;
    // Chains lost in an earlier run belong to a reader that is gone.
    lostRequests.store(0);
    const HRESULT hr = engine_.m_videoSourceReader->ReadSample(
        MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr)) return false;
    engine_.v4l_streamStarted.store(true);
    return true;
  }

  // Cleared before any lock: from here the sample handler drops what arrives
  // and asks for nothing more.
  engine_.v4l_streamStarted.store(false);
  MutexLock lock(engine_.source_reader_mutex);
  if (engine_.m_videoSourceReader) {
    engine_.m_videoSourceReader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM,
                                            MF_SOURCE_READER_CONTROLF_DRAIN, nullptr, nullptr,
                                            nullptr, nullptr);
  }
  trace(1, L"Before flushing ReadSample streaming OFF\r\n");
  if (engine_.m_videoSourceReader) {
    trace(1, L"m_videoSourceReader is NOT NULL\r\n");
    const HRESULT hr = engine_.m_videoSourceReader->Flush(MF_SOURCE_READER_ALL_STREAMS);
    if (hr == 0) {
      trace(1, L"Flush succeded\r\n");
    } else {
      trace(1, L"Flush Failed\r\n");
      if (hr == MF_E_NOTACCEPTING) trace(1, L"Flush Failed error is MF_E_NOTACCEPTING\r\n");
    }
  } else {
    trace(1, L"m_videoSourceReader is NULL\r\n");
  }
  const HRESULT hr = m_videoSource->Stop();
  if (hr == 0) {
    trace(1, L"Stop succeded\r\n");
  } else {
    trace(1, L"stop Failed\r\n");
    if (hr == MF_E_NOTACCEPTING) trace(1, L"stop Failed error is MF_E_NOTACCEPTING\r\n");
  }
  return true;
}
