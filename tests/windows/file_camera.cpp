#include "file_camera.h"

#include <chrono>
#include <mutex>
#include <new>
#include <vector>

namespace lumora::test {
namespace {

// Generous: a stop that must come is waited for this long.
constexpr int kStopDeadlineMs = 10000;

// The activation objects listed while a FileCameraList exists, one
// reference each; the engine may list them from several threads at once.
std::vector<IMFActivate*> listedActivates;
std::mutex listedMutex;

}  // namespace

// The resolver works synchronously here and hands back a plain IUnknown, so the final
// QueryInterface is what establishes that the object is a media source; `type` is filled only
// because the call requires it. On failure the HRESULT of the step that failed is returned.
HRESULT openFileSource(const std::wstring& path, ComPtr<IMFMediaSource>& source) {
  ComPtr<IMFSourceResolver> resolver;
  HRESULT hr = MFCreateSourceResolver(resolver.put());
  if (FAILED(hr)) return hr;
  MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
  ComPtr<IUnknown> object;
  hr = resolver->CreateObjectFromURL(path.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                                     object.put());
  if (FAILED(hr)) return hr;
  return object->QueryInterface(IID_IMFMediaSource, source.putVoid());
}

// CaptureSourceFace.

CaptureSourceFace::CaptureSourceFace(IMFMediaSource* inner, IMFAttributes* attributes)
    : inner_(inner), attributes_(attributes) {}

// The new object starts with a count of 1, and that reference passes to the caller, who must adopt
// it without another AddRef. If the attribute store can't be made, `*face` is left untouched; if
// the allocation fails, it is null. The non-throwing new turns lack of memory into an HRESULT.
HRESULT CaptureSourceFace::create(IMFMediaSource* inner, IMFMediaSourceEx** face) {
  ComPtr<IMFAttributes> attributes;
  const HRESULT hr = MFCreateAttributes(attributes.put(), 0);
  if (FAILED(hr)) return hr;
  *face = new (std::nothrow) CaptureSourceFace(inner, attributes.get());
  return *face != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CaptureSourceFace::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // These four interfaces form a single inheritance chain, so one pointer serves for each of them.
  // They must be answered here: a pointer from the source underneath would bypass the handling in
  // Stop, EndGetEvent and Shutdown.
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaSource ||
      riid == IID_IMFMediaSourceEx) {
    *ppv = static_cast<IMFMediaSourceEx*>(this);
    AddRef();
    return S_OK;
  }
  return inner_->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CaptureSourceFace::AddRef() {
  return ++refCount_;
}

STDMETHODIMP_(ULONG) CaptureSourceFace::Release() {
  // The count is kept in a local because the member is gone after the delete, and because another
  // thread may change it meanwhile.
  const ULONG count = --refCount_;
  if (count == 0) delete this;
  return count;
}

// Events taken this way are not inspected; only EndGetEvent wakes a waiting Stop.
STDMETHODIMP CaptureSourceFace::GetEvent(DWORD flags, IMFMediaEvent** event) {
  return inner_->GetEvent(flags, event);
}
// The callback goes to the source underneath unwrapped, so the face sees the event only when the
// caller ends the request through the face's own EndGetEvent.
STDMETHODIMP CaptureSourceFace::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return inner_->BeginGetEvent(callback, state);
}
STDMETHODIMP CaptureSourceFace::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  const HRESULT hr = inner_->EndGetEvent(result, event);
  MediaEventType type = MEUnknown;
  // The event is examined only after a successful call that delivered one. If its type can't be
  // read, `type` does not count as a stop. The caller gets the event and the result unchanged
  // either way.
  if (SUCCEEDED(hr) && event != nullptr && *event != nullptr &&
      SUCCEEDED((*event)->GetType(&type)) && type == MESourceStopped) {
    // The flag changes under the mutex so that Stop can't miss the notification between testing
    // the flag and going to sleep.
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopped_ = true;
    stoppedChanged_.notify_all();
  }
  return hr;
}
STDMETHODIMP CaptureSourceFace::QueueEvent(MediaEventType type, REFGUID extendedType,
                                           HRESULT status, const PROPVARIANT* value) {
  return inner_->QueueEvent(type, extendedType, status, value);
}
STDMETHODIMP CaptureSourceFace::GetCharacteristics(DWORD* characteristics) {
  return inner_->GetCharacteristics(characteristics);
}
STDMETHODIMP CaptureSourceFace::CreatePresentationDescriptor(
    IMFPresentationDescriptor** descriptor) {
  return inner_->CreatePresentationDescriptor(descriptor);
}
STDMETHODIMP CaptureSourceFace::Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                      const PROPVARIANT* startPosition) {
  return inner_->Start(descriptor, timeFormat, startPosition);
}
STDMETHODIMP CaptureSourceFace::Stop() {
  {
    // Cleared before the source is told to stop, since the event may arrive on another thread
    // before the inner Stop returns; clearing it afterwards would lose that event. The lock ends
    // with this block, so EndGetEvent can take it during the inner call.
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopped_ = false;
  }
  const HRESULT hr = inner_->Stop();
  // A refused stop brings no event to wait for.
  if (FAILED(hr)) return hr;
  std::unique_lock<std::mutex> lock(stopMutex_);
  // The wait releases the mutex while it sleeps, and the predicate covers both an event that has
  // already come and spurious wake-ups. The event must be taken on another thread, as this one is
  // blocked. After 10000 ms the wait ends and the inner Stop's success is returned all the same.
  stoppedChanged_.wait_for(lock, std::chrono::milliseconds(kStopDeadlineMs),
                           [this] { return stopped_; });
  return hr;
}
STDMETHODIMP CaptureSourceFace::Pause() {
  return inner_->Pause();
}
STDMETHODIMP CaptureSourceFace::Shutdown() {
  // Wine's file source does not survive a second Shutdown; a real source
  // answers it with MF_E_SHUTDOWN, and so does the face.
  if (shutDown_.exchange(true)) return MF_E_SHUTDOWN;
  // The exchange lets one caller through even when two threads shut down at once. The flag stays
  // set whatever this call returns.
  return inner_->Shutdown();
}

// The temporary ComPtr adds a reference and detach hands it to the caller, so the face keeps its
// own and each caller releases one.
STDMETHODIMP CaptureSourceFace::GetSourceAttributes(IMFAttributes** attributes) {
  if (attributes == nullptr) return E_POINTER;
  *attributes = ComPtr<IMFAttributes>(attributes_).detach();
  return S_OK;
}
STDMETHODIMP CaptureSourceFace::GetStreamAttributes(DWORD, IMFAttributes**) {
  return E_NOTIMPL;
}
STDMETHODIMP CaptureSourceFace::SetD3DManager(IUnknown*) {
  return E_NOTIMPL;
}

// FileCameraActivate.

FileCameraActivate::FileCameraActivate(IMFMediaSource* source, IMFAttributes* store)
    : source_(source), store_(store) {}

// The store gets the two attributes that describe a capture device: its kind and its symbolic
// link. The first failing step skips the rest and nothing is handed out; on success the caller
// owns the initial reference.
HRESULT FileCameraActivate::create(IMFMediaSource* source, const std::wstring& link,
                                   IMFActivate** activate) {
  ComPtr<IMFAttributes> store;
  HRESULT hr = MFCreateAttributes(store.put(), 2);
  if (SUCCEEDED(hr)) {
    hr = store->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  }
  if (SUCCEEDED(hr)) {
    hr = store->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
  }
  if (FAILED(hr)) return hr;
  *activate = new (std::nothrow) FileCameraActivate(source, store.get());
  return *activate != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Unlike the face, this object passes no unknown interface on: neither the store nor the source
// can be reached by a query here.
STDMETHODIMP FileCameraActivate::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFAttributes || riid == IID_IMFActivate) {
    *ppv = static_cast<IMFActivate*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) FileCameraActivate::AddRef() {
  return ++refCount_;
}

STDMETHODIMP_(ULONG) FileCameraActivate::Release() {
  const ULONG count = --refCount_;
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP FileCameraActivate::ActivateObject(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // The source is gone after ShutdownObject or DetachObject, and activation can't bring it back.
  if (!source_) return MF_E_SHUTDOWN;
  const HRESULT hr = source_->QueryInterface(riid, ppv);
  // The source's own answer stands except in one case. A request for IMFMediaSource returns the
  // source itself, without a face; a request for IMFMediaSourceEx that ends in E_NOINTERFACE goes
  // on to the face; other unsupported interfaces keep their E_NOINTERFACE.
  if (hr != E_NOINTERFACE || riid != IID_IMFMediaSourceEx) return hr;
  if (!face_) {
    IMFMediaSourceEx* face = nullptr;
    const HRESULT created = CaptureSourceFace::create(source_.get(), &face);
    if (FAILED(created)) return created;
    // Adopting takes over the reference from create. With the copy detached below, a first
    // activation leaves the face with a count of 2: one held here, one by the caller.
    face_ = ComPtr<IMFMediaSourceEx>::adopt(face);
  }
  *ppv = ComPtr<IMFMediaSourceEx>(face_).detach();
  return S_OK;
}

// Goes through the face when there is one, so that its flag is set and a later Shutdown by a
// reader holding the face stops there. The result is not passed on, since the reader may have shut
// the face down already. Pointers are dropped last because they are needed for the call.
STDMETHODIMP FileCameraActivate::ShutdownObject() {
  if (face_) {
    face_->Shutdown();
  } else if (source_) {
    source_->Shutdown();
  }
  return DetachObject();
}

// Drops this object's references without shutting anything down. A face still held elsewhere lives
// on, with its own reference to the source.
STDMETHODIMP FileCameraActivate::DetachObject() {
  face_.reset();
  source_.reset();
  return S_OK;
}

// The attribute methods depend on `store_` alone, which is kept after a shutdown or detach, so the
// device can still be identified then.
STDMETHODIMP FileCameraActivate::GetItem(REFGUID key, PROPVARIANT* value) {
  return store_->GetItem(key, value);
}
STDMETHODIMP FileCameraActivate::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  return store_->GetItemType(key, type);
}
STDMETHODIMP FileCameraActivate::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
  return store_->CompareItem(key, value, result);
}
STDMETHODIMP FileCameraActivate::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                                         BOOL* result) {
  return store_->Compare(theirs, matchType, result);
}
STDMETHODIMP FileCameraActivate::GetUINT32(REFGUID key, UINT32* value) {
  return store_->GetUINT32(key, value);
}
STDMETHODIMP FileCameraActivate::GetUINT64(REFGUID key, UINT64* value) {
  return store_->GetUINT64(key, value);
}
STDMETHODIMP FileCameraActivate::GetDouble(REFGUID key, double* value) {
  return store_->GetDouble(key, value);
}
STDMETHODIMP FileCameraActivate::GetGUID(REFGUID key, GUID* value) {
  return store_->GetGUID(key, value);
}
STDMETHODIMP FileCameraActivate::GetStringLength(REFGUID key, UINT32* length) {
  return store_->GetStringLength(key, length);
}
STDMETHODIMP FileCameraActivate::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) {
  return store_->GetString(key, value, size, length);
}
STDMETHODIMP FileCameraActivate::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
  return store_->GetAllocatedString(key, value, length);
}
STDMETHODIMP FileCameraActivate::GetBlobSize(REFGUID key, UINT32* size) {
  return store_->GetBlobSize(key, size);
}
STDMETHODIMP FileCameraActivate::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize,
                                         UINT32* size) {
  return store_->GetBlob(key, buffer, bufferSize, size);
}
STDMETHODIMP FileCameraActivate::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
  return store_->GetAllocatedBlob(key, buffer, size);
}
STDMETHODIMP FileCameraActivate::GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) {
  return store_->GetUnknown(key, riid, ppv);
}
STDMETHODIMP FileCameraActivate::SetItem(REFGUID key, REFPROPVARIANT value) {
  return store_->SetItem(key, value);
}
STDMETHODIMP FileCameraActivate::DeleteItem(REFGUID key) {
  return store_->DeleteItem(key);
}
STDMETHODIMP FileCameraActivate::DeleteAllItems() {
  return store_->DeleteAllItems();
}
STDMETHODIMP FileCameraActivate::SetUINT32(REFGUID key, UINT32 value) {
  return store_->SetUINT32(key, value);
}
STDMETHODIMP FileCameraActivate::SetUINT64(REFGUID key, UINT64 value) {
  return store_->SetUINT64(key, value);
}
STDMETHODIMP FileCameraActivate::SetDouble(REFGUID key, double value) {
  return store_->SetDouble(key, value);
}
STDMETHODIMP FileCameraActivate::SetGUID(REFGUID key, REFGUID value) {
  return store_->SetGUID(key, value);
}
STDMETHODIMP FileCameraActivate::SetString(REFGUID key, LPCWSTR value) {
  return store_->SetString(key, value);
}
STDMETHODIMP FileCameraActivate::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
  return store_->SetBlob(key, buffer, size);
}
STDMETHODIMP FileCameraActivate::SetUnknown(REFGUID key, IUnknown* value) {
  return store_->SetUnknown(key, value);
}
// Locks the attributes only; `source_` and `face_` are not covered by it.
STDMETHODIMP FileCameraActivate::LockStore() {
  return store_->LockStore();
}
STDMETHODIMP FileCameraActivate::UnlockStore() {
  return store_->UnlockStore();
}
STDMETHODIMP FileCameraActivate::GetCount(UINT32* count) {
  return store_->GetCount(count);
}
STDMETHODIMP FileCameraActivate::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
  return store_->GetItemByIndex(index, key, value);
}
STDMETHODIMP FileCameraActivate::CopyAllItems(IMFAttributes* destination) {
  return store_->CopyAllItems(destination);
}

// FileCameraList.

FileCameraList::FileCameraList(IMFActivate* activate)
    : FileCameraList(std::vector<IMFActivate*>{activate}) {}

FileCameraList::FileCameraList(const std::vector<IMFActivate*>& activates) {
  {
    std::lock_guard<std::mutex> lock(listedMutex);
    for (IMFActivate* activate : activates) {
      activate->AddRef();
      listedActivates.push_back(activate);
    }
  }
  platform::setDeviceSourcesForTesting(&FileCameraList::list);
}

FileCameraList::~FileCameraList() {
  platform::setDeviceSourcesForTesting(nullptr);
  std::lock_guard<std::mutex> lock(listedMutex);
  for (IMFActivate* activate : listedActivates) activate->Release();
  listedActivates.clear();
}

// As the platform's list: an array from the task allocator holding one
// reference per element, both freed by the caller.
HRESULT FileCameraList::list(IMFAttributes*, IMFActivate*** sources, UINT32* count) {
  std::lock_guard<std::mutex> lock(listedMutex);
  auto* array =
      static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*) * listedActivates.size()));
  if (array == nullptr) return E_OUTOFMEMORY;
  for (size_t i = 0; i < listedActivates.size(); ++i) {
    array[i] = listedActivates[i];
    array[i]->AddRef();
  }
  *sources = array;
  *count = static_cast<UINT32>(listedActivates.size());
  return S_OK;
}

}  // namespace lumora::test
