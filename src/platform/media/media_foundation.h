// Media-framework part of the stand-in platform: attribute stores, media
// types, device activation, media sources, the asynchronous source reader,
// samples and buffers. Declared from what the engine calls, with the real
// platform's names and argument order.
#pragma once

#include "platform/com/com.h"

// Attribute keys and values. Opaque identifiers: only equality matters.
constexpr GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE = StandInGuid(0x4d460001, 1);
// The value MFEnumDeviceSources requires under the source type key; a missing or different value
// gives E_INVALIDARG.
constexpr GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID = StandInGuid(0x4d460001, 2);
// Holds a text that each activation object gets from its device entry.
constexpr GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK = StandInGuid(0x4d460001, 3);
constexpr GUID MF_READWRITE_DISABLE_CONVERTERS = StandInGuid(0x4d460001, 4);
// Holds the callback object as an IUnknown. Its presence at creation puts the source reader into
// asynchronous mode.
constexpr GUID MF_SOURCE_READER_ASYNC_CALLBACK = StandInGuid(0x4d460001, 5);
constexpr GUID MF_MT_MAJOR_TYPE = StandInGuid(0x4d460001, 6);
constexpr GUID MF_MT_SUBTYPE = StandInGuid(0x4d460001, 7);
// Width and height share one 64-bit value, so a size is read and replaced as a whole.
constexpr GUID MF_MT_FRAME_SIZE = StandInGuid(0x4d460001, 8);
// Numerator and denominator are packed like the frame size, which keeps rates such as 30000/1001
// exact.
constexpr GUID MF_MT_FRAME_RATE = StandInGuid(0x4d460001, 9);
constexpr GUID MFMediaType_Video = StandInGuid(0x4d460001, 10);
// A sample's capture time from the device: UINT64, 100-ns units on the
// steady clock's time line (the performance counter's on Windows).
constexpr GUID MFSampleExtension_DeviceTimestamp = StandInGuid(0x4d460001, 11);

// Video subtypes are FourCC codes on the standard media-subtype base.
constexpr GUID MFVideoFormatFromFourCC(uint32_t fourcc) {
  // Only Data1 varies. fourCCOf relies on this: it rebuilds the GUID from Data1 and accepts the
  // subtype only if the fixed rest matches.
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// The first letter sits in the lowest byte: 0x47504A4D holds 4D 4A 50 47 from low to high, which
// reads M, J, P, G.
constexpr GUID MFVideoFormat_MJPG = MFVideoFormatFromFourCC(0x47504A4D);
constexpr GUID MFVideoFormat_UYVY = MFVideoFormatFromFourCC(0x59565955);
constexpr GUID MFVideoFormat_YVYU = MFVideoFormatFromFourCC(0x55595659);
constexpr GUID MFVideoFormat_YUY2 = MFVideoFormatFromFourCC(0x32595559);
constexpr GUID MFVideoFormat_H264 = MFVideoFormatFromFourCC(0x34363248);

// Stream selectors and flags of the source reader.
constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC;
// The selectors lie at the top of the DWORD range, away from real stream indices, which count up
// from 0.
constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
constexpr DWORD MF_SOURCE_READER_CONTROLF_DRAIN = 0x1;
// Bits of the streamFlags value that comes back with a sample. The drain flag above is also 0x1
// but travels the other way, as controlFlags into ReadSample, so the two must not be mixed.
constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;

// Media-framework result codes.
constexpr HRESULT MF_E_NOTACCEPTING = MakeHresult(0xC00D36B5u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = MakeHresult(0xC00D36B4u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = MakeHresult(0xC00D36B3u);
// Marks the end of the list when native types are asked for by rising index, so it is the normal
// way out of such a loop.
constexpr HRESULT MF_E_NO_MORE_TYPES = MakeHresult(0xC00D36B9u);
// The key is absent, as opposed to MF_E_INVALIDTYPE, where the key exists but holds another type.
// Nothing is converted: a value stored as UINT32 and read as UINT64 gives MF_E_INVALIDTYPE.
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = MakeHresult(0xC00D36E6u);
constexpr HRESULT MF_E_INVALIDTYPE = MakeHresult(0xC00D36BDu);
constexpr HRESULT MF_E_UNSUPPORTED_RATE = MakeHresult(0xC00D36D0u);
constexpr HRESULT MF_E_SHUTDOWN = MakeHresult(0xC00D3E85u);
constexpr HRESULT MF_E_HW_MFT_FAILED_START_STREAMING = MakeHresult(0xC00D3704u);
constexpr HRESULT MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED = MakeHresult(0xC00D3EA2u);

struct IMFAttributes : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) = 0;
  // The text is allocated for the caller, who releases it with CoTaskMemFree. The length leaves
  // out the terminator and may be null if it is not wanted.
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value,
                                                       UINT32* length) = 0;
  // Queries the stored object for riid, so a present key can still end in E_NOINTERFACE.
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* items) = 0;
};
constexpr IID IID_IMFAttributes = StandInGuid(0x4d460002, 1);

// Adds no methods; the separate type and identifier let a media type be told from a plain
// attribute store.
struct IMFMediaType : IMFAttributes {};
constexpr IID IID_IMFMediaType = StandInGuid(0x4d460002, 2);

struct IMFActivate : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) = 0;
  // Shuts the created source down and lets it go, whereas DetachObject lets it go without shutting
  // it down, for a caller that keeps using the source.
  virtual HRESULT STDMETHODCALLTYPE ShutdownObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE DetachObject() = 0;
};
constexpr IID IID_IMFActivate = StandInGuid(0x4d460002, 3);

struct IMFMediaSource : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
constexpr IID IID_IMFMediaSource = StandInGuid(0x4d460002, 4);

struct IMFMediaSourceEx : IMFMediaSource {};
constexpr IID IID_IMFMediaSourceEx = StandInGuid(0x4d460002, 5);

struct IMFMediaBuffer : IUnknown {
  // The pointer may be used only until the matching Unlock, and only currentLength of the
  // maxLength bytes hold data.
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* currentLength) = 0;
};
constexpr IID IID_IMFMediaBuffer = StandInGuid(0x4d460002, 6);

struct IMFSample : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) = 0;
  // The index must be below the count from GetBufferCount, and the caller releases the returned
  // buffer.
  virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
};
constexpr IID IID_IMFSample = StandInGuid(0x4d460002, 7);

struct IMFMediaEvent : IUnknown {};

struct IMFSourceReaderCallback : IUnknown {
  // hrStatus has to be looked at first. The sample can be null even on success, for example at the
  // end of the stream, so streamFlags and the pointer both need a test.
  virtual HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT hrStatus, DWORD streamIndex,
                                                 DWORD streamFlags, LONGLONG timestamp,
                                                 IMFSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFlush(DWORD streamIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnEvent(DWORD streamIndex, IMFMediaEvent* event) = 0;
};
constexpr IID IID_IMFSourceReaderCallback = StandInGuid(0x4d460002, 8);

struct IMFSourceReader : IUnknown {
  // typeIndex starts at 0 and rises by one until MF_E_NO_MORE_TYPES.
  virtual HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD streamIndex, DWORD typeIndex,
                                                       IMFMediaType** mediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD streamIndex,
                                                        IMFMediaType** mediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD streamIndex, DWORD* reserved,
                                                        IMFMediaType* mediaType) = 0;
  // Asynchronous mode: every output pointer is null and the sample arrives
  // through IMFSourceReaderCallback::OnReadSample on the reader's worker.
  virtual HRESULT STDMETHODCALLTYPE ReadSample(DWORD streamIndex, DWORD controlFlags,
                                               DWORD* actualStreamIndex, DWORD* streamFlags,
                                               LONGLONG* timestamp, IMFSample** sample) = 0;
  // In asynchronous mode this returns before the flush is complete; OnFlush reports the end of it.
  virtual HRESULT STDMETHODCALLTYPE Flush(DWORD streamIndex) = 0;
};
constexpr IID IID_IMFSourceReader = StandInGuid(0x4d460002, 9);

// Starting and stopping the media platform, reference-counted per process as
// the real calls are. The stand-in's services need no start: these only count.
constexpr ULONG MF_VERSION = 0x00020070;
constexpr DWORD MFSTARTUP_LITE = 1;
// Each successful start needs its own MFShutdown, since the calls are counted.
HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown();

// initialSize is only a hint and is ignored here; the store grows as values are added.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
HRESULT MFCreateMediaType(IMFMediaType** mediaType);
// The caller releases each element and then frees the array with CoTaskMemFree. With no devices
// the result is S_OK, a null array and a count of 0.
HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count);
HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader);
