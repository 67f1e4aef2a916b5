// A camera for a machine that has none: a video file opened by the
// platform's source resolver and listed as the one video capture device, so
// that the engine's own open path (device list, symbolic link, activation)
// reaches a real media source and a real asynchronous source reader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/platform.h"

namespace lumora::test {

// Opens the file at `path` as a media source with the platform's resolver.
HRESULT openFileSource(const std::wstring& path, ComPtr<IMFMediaSource>& source);

// Gives a media source that lacks it (Wine's file source) the
// IMFMediaSourceEx face that a camera's source has, which is what device
// activation is asked for. Every call goes to the source underneath; the
// extension answers with an empty attribute store and no stream attributes,
// and takes no Direct3D manager. Two differences keep Wine's file source
// out of its own faults: Stop returns only once the source has stopped (it
// deadlocks when shut down while a stop is still queued; the reader's
// MESourceStopped event, seen in EndGetEvent, tells), and a Shutdown after
// the first answers MF_E_SHUTDOWN without reaching the source underneath. Other interfaces are
// those of the source underneath, so identity comparisons across them do not hold.
//
// Created by FileCameraActivate; called on the interpreter's thread and the
// reader's workers; freed by its last Release.
class CaptureSourceFace final : public IMFMediaSourceEx {
 public:
  static HRESULT create(IMFMediaSource* inner, IMFMediaSourceEx** face);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                          const PROPVARIANT* value) override;

  STDMETHODIMP GetCharacteristics(DWORD* characteristics) override;
  STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
  STDMETHODIMP Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                     const PROPVARIANT* startPosition) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Shutdown() override;

  STDMETHODIMP GetSourceAttributes(IMFAttributes** attributes) override;
  STDMETHODIMP GetStreamAttributes(DWORD streamIdentifier, IMFAttributes** attributes) override;
  STDMETHODIMP SetD3DManager(IUnknown* manager) override;

 private:
  CaptureSourceFace(IMFMediaSource* inner, IMFAttributes* attributes);
  ~CaptureSourceFace() = default;

  std::atomic<ULONG> refCount_{1};
  std::atomic<bool> shutDown_{false};
  // Set when the reader takes the source's MESourceStopped event.
  std::mutex stopMutex_;
  std::condition_variable stoppedChanged_;
  bool stopped_ = false;
  ComPtr<IMFMediaSource> inner_;
  ComPtr<IMFAttributes> attributes_;
};

// The activation object of a video capture device whose symbolic link is
// `link` and whose activation yields `source` (with a capture source's face
// when it lacks one, the same face for every activation, as a real device's
// activation yields its one source). Its attributes live in a store of the platform's own.
//
// Created by the test; used on the interpreter's thread; freed by its last
// Release.
class FileCameraActivate final : public IMFActivate {
 public:
  static HRESULT create(IMFMediaSource* source, const std::wstring& link, IMFActivate** activate);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP ActivateObject(REFIID riid, void** ppv) override;
  STDMETHODIMP ShutdownObject() override;
  STDMETHODIMP DetachObject() override;

  // IMFAttributes, each passed on to the store.
  STDMETHODIMP GetItem(REFGUID key, PROPVARIANT* value) override;
  STDMETHODIMP GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override;
  STDMETHODIMP CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override;
  STDMETHODIMP Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                       BOOL* result) override;
  STDMETHODIMP GetUINT32(REFGUID key, UINT32* value) override;
  STDMETHODIMP GetUINT64(REFGUID key, UINT64* value) override;
  STDMETHODIMP GetDouble(REFGUID key, double* value) override;
  STDMETHODIMP GetGUID(REFGUID key, GUID* value) override;
  STDMETHODIMP GetStringLength(REFGUID key, UINT32* length) override;
  STDMETHODIMP GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override;
  STDMETHODIMP GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override;
  STDMETHODIMP GetBlobSize(REFGUID key, UINT32* size) override;
  STDMETHODIMP GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) override;
  STDMETHODIMP GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override;
  STDMETHODIMP GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) override;
  STDMETHODIMP SetItem(REFGUID key, REFPROPVARIANT value) override;
  STDMETHODIMP DeleteItem(REFGUID key) override;
  STDMETHODIMP DeleteAllItems() override;
  STDMETHODIMP SetUINT32(REFGUID key, UINT32 value) override;
  STDMETHODIMP SetUINT64(REFGUID key, UINT64 value) override;
  STDMETHODIMP SetDouble(REFGUID key, double value) override;
  STDMETHODIMP SetGUID(REFGUID key, REFGUID value) override;
  STDMETHODIMP SetString(REFGUID key, LPCWSTR value) override;
  STDMETHODIMP SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override;
  STDMETHODIMP SetUnknown(REFGUID key, IUnknown* value) override;
  STDMETHODIMP LockStore() override;
  STDMETHODIMP UnlockStore() override;
  STDMETHODIMP GetCount(UINT32* count) override;
  STDMETHODIMP GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override;
  STDMETHODIMP CopyAllItems(IMFAttributes* destination) override;

 private:
  FileCameraActivate(IMFMediaSource* source, IMFAttributes* store);
  ~FileCameraActivate() = default;

  std::atomic<ULONG> refCount_{1};
  ComPtr<IMFMediaSource> source_;  // null once shut down or detached
  ComPtr<IMFMediaSourceEx> face_;  // made at the first activation that needs it
  ComPtr<IMFAttributes> store_;
};

// While it exists, the machine's video capture devices are `activate` alone
// (or `activates`, in their order). One list at a time; created and
// destroyed on the test's thread.
class FileCameraList {
 public:
  explicit FileCameraList(IMFActivate* activate);
  explicit FileCameraList(const std::vector<IMFActivate*>& activates);
  ~FileCameraList();
  FileCameraList(const FileCameraList&) = delete;
  FileCameraList& operator=(const FileCameraList&) = delete;

 private:
  static HRESULT list(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count);
};

}  // namespace lumora::test
