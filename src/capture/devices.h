// The one camera object: runs the camera on the platform's asynchronous
// source reader and is at the same time that reader's callback. Its states
// (never opened, streaming, open and stopped, closed) and what moves between
// them are tabled in docs/architecture.md, "The camera's states".
//
// Created at library load by the module state, which holds one reference for
// the life of the library. Every Zorvik_Devices operation runs on the
// interpreter's thread, one at a time. The reader's worker thread runs
// OnReadSample and the reference counting of the callback identity.
// `mtx` guards the frames the engine holds (the newest one, copied or kept,
// and the one getframe handed over), the run's format and counters, the
// hand-over bookkeeping (the GUARDED_BY members below, checked by clang) and
// the frame callback; the frame pool has a lock of its own, never taken with
// mtx held, and a kept sample is never let go of with mtx held (that gives
// the device its buffer back, under the device's locks); `frameHeld` and the engine's streaming
// flag are atomic; source_reader_mutex (EngineState) guards the stop sequence against the release
// of the media source. No path holds both mutexes.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "base/mutex.h"
#include "capture/engine_state.h"
#include "capture/frame_pool.h"
#include "capture/kept_sample.h"
#include "capture/zorvik_devices.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"

// Longest wait of getframe for the next frame.
constexpr DWORD kFrameWaitMilliseconds = 100;
// Room for a pixel-format text with its terminator, in wide characters.
constexpr size_t kFormatTextChars = 5;

// Which camera a Devices object is. The module's one camera keeps its named
// frame event and writes its trace lines; a camera session added beside it
// has an unnamed event of its own and writes none, so a program's sessions
// never show in the module camera's traces nor wake its waits.
enum class CameraRole { Module, Session };

class Devices final : public Zorvik_Devices, public IMFSourceReaderCallback {
 public:
  explicit Devices(EngineState& engine, CameraRole role = CameraRole::Module);
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  // Zorvik_Devices, in slot order.
  int32_t getFps() override;
  bool CInit(DeviceInfo info) override;
  bool isOpened() override;
  bool initCapture(bool useCurrentFormat) override;
  bool setFormat(int32_t width, int32_t height, const wchar_t* pixelFormat) override;
  bool getFormat(int32_t* width, int32_t* height, wchar_t* pixelFormat) override;
  int32_t getSupportedFormat(uint32_t index, SupportedFormat* format) override;
  bool deinitCapture() override;
  bool CloseDevice() override;
  int32_t getframe(FrameInfo* frame) override;
  void registerFrameCallback(FrameCallback callback) override;
  void registerNotificationCallback(void* callback) override;

  // IMFSourceReaderCallback.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP OnReadSample(HRESULT hrStatus, DWORD streamIndex, DWORD streamFlags,
                            LONGLONG timestamp, IMFSample* pSample) override;
  STDMETHODIMP OnFlush(DWORD streamIndex) override;
  STDMETHODIMP OnEvent(DWORD streamIndex, IMFMediaEvent* event) override;

  // The open camera's media source, which the bound operations lend to the
  // control access; null while closed.
  IMFMediaSource* mediaSource() const { return m_videoSource.get(); }

  // In a fork()ed child, on its only thread: forgets the inherited camera
  // without releasing anything the parent's threads may use. The engine
  // state forgets its part separately (EngineState::forgetAfterFork).
  void forgetAfterFork() NO_THREAD_SAFETY_ANALYSIS;

  // What readFrame found. Unplugged: the open camera is gone (the platform
  // said so on a delivery); no frame will come. DoesNotFit: the newest frame
  // is not one the caller can take (see takeFrame); it stays the newest.
  // NoMemory: no block for the frame's copy; the frame is gone.
  // NotConverted: the taker could not convert the frame it asked converted
  // (never returned here); the frame is gone, the stream goes on.
  // NoBandwidth: the stream could not start, the USB controller having no
  // bandwidth left for it. The reader is in error then: reads answer this
  // until a new streaming run (a type selected, the camera opened again).
  enum class ReadOutcome {
    Frame,
    TimedOut,
    NotOpen,
    Unplugged,
    NoBandwidth,
    DoesNotFit,
    NoMemory,
    NotConverted
  };
  // Says, under mtx, whether the caller can take a frame of this description
  // and length; it must not call into the engine.
  using FrameFit = std::function<bool(const FrameDescription&, uint32_t length)>;
  // Takes the newest frame not handed over before (by readFrame or getframe):
  // at once if one is waiting, else the first to arrive within `timeoutMs`.
  // A frame `fits` refuses is left where it is. Interpreter-side, like
  // getframe. The taker copies it (frameBlockOf) or writes it where it wants.
  ReadOutcome takeFrame(uint32_t timeoutMs, const FrameFit& fits, TakenFrame* taken);
  // takeFrame, as a pool block shared with the caller in `frame`.
  ReadOutcome readFrame(uint32_t timeoutMs, FrameRef* frame);
  // At the interpreter's exit: a readFrame still waiting (on a thread the
  // interpreter no longer runs) stops at once, and later ones do not wait.
  void abandonWaits();
  // At the interpreter's exit, once the reader is gone: gives the device the
  // buffer of a sample kept for readFrame, before the platform shuts down.
  void letGoOfKeptSample();
  // The taken frame as a pool block: the block itself, or the kept sample
  // copied into a free one (the one copy of that frame). Empty when memory
  // ran out. Any thread; takes no lock but the pool's.
  FrameRef frameBlockOf(TakenFrame taken);
  // A free pool block of `size` bytes for a frame the caller writes itself
  // (a conversion, say); empty when memory ran out. Any thread.
  FrameWriter newFrameBlock(uint32_t size) { return framePool.take(size); }
  // Blocks in the frame pool, free or not.
  size_t frameBlocks() { return framePool.blockCount(); }
  // Frames copied into pool blocks so far.
  uint64_t framesCopied() const { return framePool.takenCount(); }
  // Samples kept without a copy so far, for readFrame to copy at hand-over.
  uint64_t samplesKept() const { return samplesKept_.load(std::memory_order_relaxed); }

  // The camera's native types and the choice of one, added beside the
  // original operations and run like them on the interpreter's side
  // (capture/mode_selection.cpp). A rate of 0 in either part is unknown.
  struct NativeType {
    GUID subtype = {};
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 0;
  };
  // Failed: `call` failed with `hr` and the camera is as it was (streaming
  // in its previous type, for a selection). FailedAndStopped: a selection
  // failed and the previous type could not be restored either; the camera
  // is open and stopped. NoReader: open, but no stream could ever be built.
  enum class ModeOutcome { Done, NotOpen, NoReader, NoSuchType, Failed, FailedAndStopped };
  struct ModeResult {
    ModeOutcome outcome = ModeOutcome::Done;
    const char* call = "";  // the platform call that failed
    HRESULT hr = S_OK;
  };
  // Every native type, in the reader's order (the index selectType takes).
  ModeResult nativeTypes(std::vector<NativeType>* types);
  // The type the reader delivers now.
  ModeResult currentType(NativeType* type);
  // Restarts capture in native type `index` (format, size and rate); a new
  // streaming run, so the next frame handed over is one of the new type.
  // When that fails the camera goes back to its previous type.
  ModeResult selectType(uint32_t index);

 private:
  ~Devices();

  HRESULT SelectVideoCaptureDevice(const DeviceInfo& info, ComPtr<IMFMediaSource>& source);
  bool try_format();
  // Parts of initCapture that selectType shares: a new asynchronous reader
  // in the slot (the failing call and its result on failure), and the start
  // of a streaming run on it.
  HRESULT buildReader(const char** failedCall);
  bool startStreamingRun();
  // Starts capture in `type` on a new reader; the fields follow the type.
  ModeResult startInType(IMFMediaType* type);
  // The type's size, rate and subtype into width, height, uNum, uDeno and
  // subtype, without traces.
  void adoptType(IMFMediaType* type);
  bool setStreaming(bool on);
  void requestNextSample();
  // Issues again, on the interpreter's side, the requests whose chains a
  // refused request ended.
  void restartLostRequests();
  // Makes one locked sample the newest frame: kept as it is while readFrame
  // is the run's taker, else copied into a free block for getframe at once;
  // dropped when nobody could be handed it (see readFrameInRun).
  // `times` holds its arrival and capture time.
  void deliverSample(KeptSample sample, const FrameDescription& times);
  // Under mtx: a newer frame than `sequence` is the newest already.
  bool newerPublished(uint64_t sequence) const REQUIRES(mtx);
  // Under mtx: the newest frame's length, copied or kept; 0 when none.
  uint32_t newestLength() const REQUIRES(mtx);
  // Fills getframe's record from the frame it holds.
  void describeHeldFrame(FrameInfo* frame) REQUIRES(mtx);
  // Under mtx: fills `frame` from the newest frame when it is newer than
  // `floor` (or whatever it is, in callback mode). Returns Ok, TimeoutError
  // (no frame) or kNothingNew.
  int32_t handOverFrame(FrameInfo* frame, bool callbackMode, uint64_t floor);
  // A streaming run begins with the current format; frames of the run before
  // are no longer published. True when it took back a signal still pending
  // from before, for the caller to give again if the stream does not start.
  bool beginFrameRun();
  // A delivery said the device is gone: readFrame stops waiting.
  void markDeviceLost();
  // A delivery said the stream cannot start for want of USB bandwidth: the
  // request chain ends (no retry until the next read) and readFrame says so.
  void markBandwidthRefused();

  // The debugger channel's debugTrace and debugWrite, for the module's
  // camera only.
  void trace(int enable, const wchar_t* format, ...) const;
  void traceText(const wchar_t* text) const;

  EngineState& engine_;
  const CameraRole role_;

  ComPtr<IMFMediaSource> m_videoSource;
  int32_t width = 0;
  int32_t height = 0;
  wchar_t format[kFormatTextChars] = {};
  uint32_t uNum = 0;
  uint32_t uDeno = 0;
  // Set while the frame getframe handed over is the caller's: frames that
  // arrive meanwhile are not for the next getframe, which waits for a newer one.
  std::atomic<bool> frameHeld{false};
  // Set when a delivery reports the device gone; cleared when a streaming
  // run begins.
  std::atomic<bool> deviceLost{false};
  // Set when a delivery says the stream could not start for want of USB
  // bandwidth; cleared when the refused requests are issued again.
  std::atomic<bool> bandwidthRefused{false};
  // Set once, at the interpreter's exit.
  std::atomic<bool> waitsAbandoned{false};
  GUID subtype = {};
  Mutex mtx;
  FramePool framePool;
  // The newest frame: at most one of the two is set. A copied block, or a
  // sample kept for readFrame to copy when it takes it.
  FrameRef newestFrame GUARDED_BY(mtx);
  KeptSample newestSample GUARDED_BY(mtx);
  // The newest sample went with its taker: the run has a frame, none to hand.
  bool newestTaken GUARDED_BY(mtx) = false;
  FrameRef getframeHold GUARDED_BY(mtx);       // stays put until the next getframe or the run's end
  uint32_t runId GUARDED_BY(mtx) = 0;          // samples of an ended run are not published
  bool runLive GUARDED_BY(mtx) = false;        // from the run's start to its stop
  FrameDescription runFormat GUARDED_BY(mtx);  // width, height and subtype of the run
  uint64_t runSequence GUARDED_BY(mtx) = 0;    // the next frame's number in the run
  // A delivery without a frame, for getframe to report.
  bool emptyDelivery GUARDED_BY(mtx) = false;
  // Installed by registerFrameCallback; the worker calls it under mtx.
  FrameCallback frameCallback GUARDED_BY(mtx);
  // Set by readFrame, cleared when a run begins. Without a frame callback,
  // samples of a run where readFrame was used are kept, not copied: a
  // program that reads only the frames it wants pays one copy per frame
  // taken. Before that, getframe's copy is made as each sample arrives, and
  // a sample arriving while getframe's frame is held is dropped (only
  // readFrame could take it).
  bool readFrameInRun GUARDED_BY(mtx) = false;
  int32_t callbackFrameCount GUARDED_BY(mtx) = 0;
  int32_t frameCount GUARDED_BY(mtx) = 0;
  uint32_t startTicks GUARDED_BY(mtx) = 0;  // wall-clock milliseconds; 0 = no window yet
  double elapsedSeconds GUARDED_BY(mtx) = 0.0;
  int32_t fps GUARDED_BY(mtx) = 0;
  std::atomic<int32_t> refCount{1};

  // Frames published (copied or kept) so far, the number of the newest and
  // of the last one handed over: a frame is never handed over twice.
  uint64_t publishedFrames GUARDED_BY(mtx) = 0;
  uint64_t newestNumber GUARDED_BY(mtx) = 0;
  uint64_t handedFrame GUARDED_BY(mtx) = 0;
  // Chains of sample requests ended by a refused request, not restarted yet.
  std::atomic<int32_t> lostRequests{0};
  std::atomic<uint64_t> samplesKept_{0};
};
