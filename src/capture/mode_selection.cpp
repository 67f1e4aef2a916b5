// The camera's native types, listed whole and chosen by index: beside the
// original format operations, on the interpreter's side like them. A choice
// stops the stream, starts it in the chosen type on a new reader, and goes
// back to the type before when the camera refuses.
#include "capture/devices.h"

namespace {

uint32_t highHalf(UINT64 value) {
  return static_cast<uint32_t>(value >> 32);
}
uint32_t lowHalf(UINT64 value) {
  return static_cast<uint32_t>(value & 0xFFFFFFFFu);
}

// What a media type says of itself; an attribute it lacks reads as zeros
// (an unknown rate, a subtype no table knows), so that no type is skipped.
Devices::NativeType describe(IMFMediaType* type) {
  Devices::NativeType native;
  UINT64 frameSize = 0;
  UINT64 frameRate = 0;
  if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &frameSize))) {
    native.width = highHalf(frameSize);
    native.height = lowHalf(frameSize);
  }
  if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &frameRate))) {
    native.rateNumerator = highHalf(frameRate);
    native.rateDenominator = lowHalf(frameRate);
  }
  GUID subtype = {};
  if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) native.subtype = subtype;
  return native;
}

Devices::ModeResult failure(Devices::ModeOutcome outcome, const char* call, HRESULT hr) {
  Devices::ModeResult result;
  result.outcome = outcome;
  result.call = call;
  result.hr = hr;
  return result;
}

}  // namespace

Devices::ModeResult Devices::nativeTypes(std::vector<NativeType>* types) {
  types->clear();
  if (!m_videoSource) return failure(ModeOutcome::NotOpen, "", S_OK);
  IMFSourceReader* reader = engine_.m_videoSourceReader.get();
  if (reader == nullptr) return failure(ModeOutcome::NoReader, "", S_OK);
  for (DWORD index = 0;; ++index) {
    ComPtr<IMFMediaType> type;
    const HRESULT hr = reader->GetNativeMediaType(0, index, type.put());
    if (hr == MF_E_NO_MORE_TYPES) return ModeResult{};
    if (FAILED(hr)) {
      types->clear();
      return failure(ModeOutcome::Failed, "IMFSourceReader::GetNativeMediaType", hr);
    }
    types->push_back(describe(type.get()));
  }
}

Devices::ModeResult Devices::currentType(NativeType* type) {
  if (!m_videoSource) return failure(ModeOutcome::NotOpen, "", S_OK);
  IMFSourceReader* reader = engine_.m_videoSourceReader.get();
  if (reader == nullptr) return failure(ModeOutcome::NoReader, "", S_OK);
  ComPtr<IMFMediaType> current;
  const HRESULT hr =
      reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.put());
  if (FAILED(hr)) return failure(ModeOutcome::Failed, "IMFSourceReader::GetCurrentMediaType", hr);
  *type = describe(current.get());
  return ModeResult{};
}

Devices::ModeResult Devices::selectType(uint32_t index) {
  if (!m_videoSource) return failure(ModeOutcome::NotOpen, "", S_OK);
  IMFSourceReader* reader = engine_.m_videoSourceReader.get();
  if (reader == nullptr) return failure(ModeOutcome::NoReader, "", S_OK);
  ComPtr<IMFMediaType> wanted;
  HRESULT hr = reader->GetNativeMediaType(0, index, wanted.put());
  if (hr == MF_E_NO_MORE_TYPES) return failure(ModeOutcome::NoSuchType, "", hr);
  if (FAILED(hr)) return failure(ModeOutcome::Failed, "IMFSourceReader::GetNativeMediaType", hr);
  // Taken before the stop, to go back to when the camera refuses the new type.
  ComPtr<IMFMediaType> previous;
  if (FAILED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, previous.put()))) {
    previous.reset();
  }
  const bool wasStreaming = engine_.v4l_streamStarted.load();

  static_cast<Zorvik_Devices*>(this)->deinitCapture();
  ModeResult result = startInType(wanted.get());
  // Stopped before, stopped now: the camera is as it was.
  if (result.outcome == ModeOutcome::Done || !wasStreaming) return result;
  if (!previous || startInType(previous.get()).outcome != ModeOutcome::Done) {
    result.outcome = ModeOutcome::FailedAndStopped;
  }
  return result;
}

Devices::ModeResult Devices::startInType(IMFMediaType* type) {
  const char* failedCall = "";
  HRESULT hr = buildReader(&failedCall);
  if (FAILED(hr)) return failure(ModeOutcome::Failed, failedCall, hr);
  hr = engine_.m_videoSourceReader->SetCurrentMediaType(0, nullptr, type);
  if (FAILED(hr)) return failure(ModeOutcome::Failed, "IMFSourceReader::SetCurrentMediaType", hr);
  adoptType(type);
  if (!startStreamingRun()) {
    return failure(ModeOutcome::Failed, "IMFSourceReader::ReadSample", E_FAIL);
  }
  return ModeResult{};
}

void Devices::adoptType(IMFMediaType* type) {
  const NativeType native = describe(type);
  width = static_cast<int32_t>(native.width);
  height = static_cast<int32_t>(native.height);
  uNum = native.rateNumerator;
  uDeno = native.rateDenominator;
  subtype = native.subtype;
}
