// Cam.Session: one more camera beside the module's own, opened by index or
// device path, with the added methods of Cam (frames, native formats,
// controls) on it alone. Every session has its own engine state and lock,
// so sessions stream at once from their own threads and never touch the
// module's camera or its trace lines. Registered after Cam's other names.
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "module/bindings.h"
#include "module/bound_classes.h"
#include "module/camera_methods.h"
#include "module/read_frame.h"
#include "module/without_gil.h"
#include "ops/camera_session.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

// Goes after the method's name, as in "readFrame: the session has no camera open; call open
// first".
constexpr const char* kSessionClosed = "the session has no camera open; call open first";

// The Python object's hold on its session. Each call holds the session too,
// so it outlives the object should the object go first.
struct Session {
  // Set from construction on and reset only in the destructor, so the methods copy it without a
  // null check. A closed session still has this object; being closed is a state inside it.
  std::shared_ptr<ops::CameraSession> session = std::make_shared<ops::CameraSession>();

  // Has to be spelled out, since declaring the copy constructor below removes the implicit one.
  Session() = default;
  // A copy would share the same camera, so closing one Python object's session would close the
  // other's too.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Closing joins the camera's reader: other Python threads run meanwhile,
  // except while the interpreter is torn down.
  ~Session() {
#if PY_VERSION_HEX >= 0x030D0000
    // The public name of this query exists from Python 3.13 on, which is what the version test
    // above selects; earlier versions offer it with a leading underscore.
    const bool finalizing = Py_IsFinalizing() != 0;
#else
    const bool finalizing = _Py_IsFinalizing() != 0;
#endif
    // Releasing the interpreter lock is allowed only to a thread that holds it. On this early
    // return the member's own destructor still drops the hold, just without the lock being
    // released around it.
    if (finalizing || !PyGILState_Check()) return;
    py::gil_scoped_release released;
    // The explicit reset matters: members are destroyed after the body's locals, so without it the
    // hold would be dropped once `released` had taken the lock back, and other Python threads
    // would stand still while the reader is joined.
    session.reset();
  }
};

using CameraChoice = std::variant<uint32_t, std::string>;

// Needs the interpreter lock, as a path is quoted by Python's repr, which also escapes unusual
// characters. Index 2 gives "camera 2".
std::string describe(const CameraChoice& camera) {
  if (const auto* index = std::get_if<uint32_t>(&camera)) {
    return "camera " + std::to_string(*index);
  }
  return "camera " + py::repr(py::str(std::get<std::string>(camera))).cast<std::string>();
}

// Shared by the open method and the constructor that takes a camera. Success returns quietly; each
// other outcome becomes a Python exception.
void open(Session& self, const CameraChoice& camera) {
  std::shared_ptr<ops::CameraSession> session = self.session;
  const ops::SessionOpen outcome = withoutGil([&] {
    // Both branches must return the same type, because the lambda's return type is deduced from
    // them.
    if (const auto* index = std::get_if<uint32_t>(&camera)) return session->openIndex(*index);
    return session->openPath(std::get<std::string>(camera));
  });
  // Built only after withoutGil has returned, since describe makes Python objects.
  const std::string which = describe(camera);
  switch (outcome) {
    case ops::SessionOpen::Opened:
      return;
    case ops::SessionOpen::AlreadyOpen:
      throw std::runtime_error("Session.open: the session has " +
                               py::repr(py::str(session->devicePath())).cast<std::string>() +
                               " open already; close it first, or open another Session");
    // IndexError is a kind of LookupError in Python, so a caller that catches LookupError handles
    // both this case and the next.
    case ops::SessionOpen::NoSuchIndex:
      throw py::index_error("Session.open: no " + which + " is listed now");
    case ops::SessionOpen::NoSuchDevice:
      // Set through the C interface because the binding layer has no ready C++ exception for
      // LookupError, as it has for IndexError.
      PyErr_SetString(PyExc_LookupError,
                      ("Session.open: no " + which +
                       " could be opened (none is listed under that path, or it refused to be "
                       "activated)")
                          .c_str());
      throw py::error_already_set();
    case ops::SessionOpen::DidNotStart:
      throw std::runtime_error("Session.open: " + which +
                               " was found but its stream did not start (is it in use?)");
    // Leaves the switch for the final throw, which keeps every path that does not return a result
    // from looking like a successful open.
    case ops::SessionOpen::Ended:
      break;
  }
  throw std::runtime_error("Session.open: the interpreter is exiting");
}

// Supplies this session's read and message to readFrameWith, so argument checks, buffer handling
// and error texts match those of Cam.readFrame.
py::typing::Optional<Frame> readSessionFrame(Session& self, uint32_t timeoutMs, py::object out,
                                             py::object convertTo) {
  std::shared_ptr<ops::CameraSession> session = self.session;
  // The lambda captures the shared pointer by value, so the session lives as long as the stored
  // operation does, whatever happens to the Python object during the wait.
  return readFrameWith(
      [session](uint32_t timeout, const ops::ReadDestination& destination) {
        return session->readFrame(timeout, destination);
      },
      kSessionClosed, timeoutMs, std::move(out), std::move(convertTo));
}

}  // namespace

// `camScope` must be the Cam class with controlTable already set on it, because the last statement
// here reads that attribute.
void bindSession(py::handle camScope) {
  py::class_<Session> session(
      camScope, "Session",
      "One more camera beside the module's own: Cam.Session(0) or Cam.Session(path) opens it "
      "(or Cam.Session() and open later), with readFrame, nativeFormats, currentFormat, "
      "selectFormat, getControl and setControl as Cam has them, on this camera alone. Any "
      "number of sessions stream at once, each from its own threads; none touches the "
      "module's camera, and none writes trace lines. Use it in a with block, or call close.");
  session.def(py::init<>(), "A session with no camera open.")
      .def(py::init([](const CameraChoice& camera) {
             // If open throws, unwinding destroys the new session and Python gets the exception
             // instead of a half-made object. The argument may be an integer or a string; -1 fits
             // neither an unsigned index nor a path and is refused with TypeError.
             auto created = std::make_unique<Session>();
             open(*created, camera);
             return created;
           }),
           py::arg("camera"), "A session with `camera` open, as open does.")
      .def("open", &open, py::arg("camera"),
           "Open `camera`: an index as DeviceManager lists the cameras now, or a device path "
           "as getDeviceInfo gives it (any case). Raises IndexError for an index nobody is "
           "listed at, LookupError for a path no camera answers to, RuntimeError when the "
           "camera's stream does not start (it is then closed) or the session has a camera "
           "open already.")
      .def(
          "close",
          [](Session& self) {
            std::shared_ptr<ops::CameraSession> camera = self.session;
            // The result of close is passed on: False tells the caller that there was nothing to
            // close, which is not an error.
            return withoutGil([&] { return camera->close(); });
          },
          "Close the camera; True when one was open. The session may open another.")
      .def_property_readonly(
          "isOpen",
          [](Session& self) {
            std::shared_ptr<ops::CameraSession> camera = self.session;
            // Even a short query gives up the interpreter lock, since it may have to wait for an
            // operation of this session in another thread, and that thread may need the
            // interpreter to finish.
            return withoutGil([&] { return camera->isOpen(); });
          },
          "Whether a camera is open.")
      .def_property_readonly(
          "devicePath",
          [](Session& self) -> std::optional<std::string> {
            std::shared_ptr<ops::CameraSession> camera = self.session;
            std::string path = withoutGil([&] { return camera->devicePath(); });
            // An empty path is how the session says that no camera is open; Python sees None
            // instead of an empty string.
            if (path.empty()) return std::nullopt;
            return path;
          },
          "The path of the open camera, in upper case as the engine compares it; None while "
          "closed.")
      .def("readFrame", &readSessionFrame, py::arg("timeoutMs") = 100, py::kw_only(),
           py::arg("out") = py::none(), py::arg("convert") = py::none(),
           "As Cam.readFrame, on this session's camera: the newest frame not returned before, "
           "waiting up to timeoutMs milliseconds (at most 10000), or None. Raises RuntimeError "
           "when no camera is open, Cam.UnpluggedError once it is gone, Cam.ConversionError "
           "for a frame that cannot be converted.")
      .def(
          "nativeFormats",
          [](Session& self) {
            std::shared_ptr<ops::CameraSession> camera = self.session;
            // The helper shared with Cam gets the operation and the closed-session text, so only
            // the camera differs. The copied pointer in the lambda keeps the session alive during
            // the call.
            return nativeFormatsWith([camera] { return camera->nativeFormats(); }, kSessionClosed);
          },
          "As Cam.nativeFormats, on this session's camera.")
      .def(
          "currentFormat",
          [](Session& self) {
            std::shared_ptr<ops::CameraSession> camera = self.session;
            return currentFormatWith([camera] { return camera->currentFormat(); }, kSessionClosed);
          },
          "As Cam.currentFormat, on this session's camera.")
      .def(
          "selectFormat",
          [](Session& self, uint32_t index) {
            std::shared_ptr<ops::CameraSession> camera = self.session;
            // The index is handed to the helper, which passes it back as `i`; the lambda itself
            // does not capture it.
            selectFormatWith([camera](uint32_t i) { return camera->selectFormat(i); },
                             kSessionClosed, index);
          },
          py::arg("index"), "As Cam.selectFormat, on this session's camera.")
      .def(
          "getControl",
          [](Session& self, uint32_t controlId) {
            std::shared_ptr<ops::CameraSession> camera = self.session;
            return getControlWith([camera](uint32_t id) { return camera->getControl(id); },
                                  kSessionClosed, controlId);
          },
          py::arg("controlId"), "As Cam.getControl, on this session's camera.")
      .def(
          "setControl",
          [](Session& self, uint32_t controlId, std::optional<int32_t> value,
             std::optional<bool> automatic) {
            std::shared_ptr<ops::CameraSession> camera = self.session;
            // An argument left out arrives as an empty optional and is passed on as such, so "not
            // given" stays distinct from 0 or False. The value widens from 32 bits to long without
            // loss, and an integer outside the 32-bit range is refused with TypeError before this
            // runs.
            return setControlWith(
                [camera](uint32_t id, std::optional<long> written, std::optional<bool> mode) {
                  return camera->setControl(id, written, mode);
                },
                kSessionClosed, controlId, value, automatic);
          },
          py::arg("controlId"), py::arg("value") = py::none(), py::kw_only(),
          py::arg("automatic") = py::none(), "As Cam.setControl, on this session's camera.")
      .def("__enter__", [](py::object self) { return self; })
      .def(
          "__exit__",
          [](Session& self, const py::object&, const py::object&, const py::object&) {
            std::shared_ptr<ops::CameraSession> camera = self.session;
            // The result is dropped, so leaving the block after an explicit close raises nothing
            // here. The method returns None, which Python reads as false, so an exception from
            // inside the with block carries on to the caller.
            withoutGil([&] { camera->close(); });
          },
          py::arg("kind"), py::arg("error"), py::arg("trace"))
      .def("__repr__", [](Session& self) {
        std::shared_ptr<ops::CameraSession> camera = self.session;
        // One reading of the path decides both whether the session shows as closed and what is
        // printed. Asking isOpen first and the path afterwards could mix two states if another
        // thread closed the camera in between.
        const std::string path = withoutGil([&] { return camera->devicePath(); });
        if (path.empty()) return std::string("<lumora.Cam.Session closed>");
        return "<lumora.Cam.Session " + py::repr(py::str(path)).cast<std::string>() + ">";
      });
  // Session gets the very object Cam has, not a copy, read once at registration; if Cam's
  // attribute were replaced later, this one would still name the old object.
  session.attr("controlTable") = camScope.attr("controlTable");
}

}  // namespace lumora::module
