/*
 * Turns a JSON text into a Description, or into one error message that says where in the document
 * the trouble is. The parse functions descend from document to camera to format and control,
 * handing each level a Node that carries the value and its path. Whatever breaks a rule throws
 * from Node, which ends the parse at the first error; parseDescription catches it at the top and
 * returns it as text. Defaults are filled in on the way, and later fields lean on earlier ones, so
 * the order of reading within a function matters.
 */
#include "platform/virtual/description.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "base/control_table.h"
#include "base/joined_names.h"
#include "platform/platform.h"
#include "platform/provider/device_names.h"
#include "platform/virtual/device_path.h"
#include "platform/virtual/frame_ring.h"
#include "platform/virtual/pattern.h"
#include "platform/virtual/pixel_format.h"

namespace lumora::platform::vcam {
namespace {

using nlohmann::json;

// Thrown by Node::fail and caught in parseDescription. It is a type of its own so that its message
// is passed on unchanged, while the JSON library's messages first lose their tag.
struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Largest frame side and frame a camera may describe: beyond 8K UHD in
// either dimension, and a 8K UHD 4:2:2 frame. A ring holds four frames, so
// this bounds what one streaming camera allocates.
constexpr int64_t kMaxFrameSide = 16384;
// 64 MiB is 67108864 bytes; 7680 x 4320 at two bytes a pixel takes 66355200 and fits. The side
// limit alone would not do, as 16384 x 16384 at two bytes a pixel is 512 MiB.
constexpr uint64_t kMaxFrameBytes = 64ull << 20;
constexpr uint32_t kDefaultRateNumerator = 30;
constexpr HRESULT kDefaultFaultResult = E_FAIL;
constexpr size_t kMaxHexIdDigits = 4;
constexpr size_t kMaxResultHexDigits = 8;
// Exposure counts log2 seconds, as the control interface does (-6 is 1/64 s).
// A value whose time no double holds is in another unit (V4L2's 100 us, say).
constexpr int64_t kShortestExposureLog2 =
    std::numeric_limits<double>::min_exponent - std::numeric_limits<double>::digits;
// With IEEE doubles the two limits are -1021 - 53 = -1074, the smallest positive power of two, and
// 1024 - 1 = 1023, the largest.
constexpr int64_t kLongestExposureLog2 = std::numeric_limits<double>::max_exponent - 1;
// A USB string descriptor holds at most 126 UTF-16 characters.
constexpr size_t kMaxNameChars = 126;
constexpr std::string_view kVirtualNodePrefix = "virtual:";

// Each name expands to a comma, a space and the name, and the literals join into one; substr(2)
// then drops the leading separator.
#define LUMORA_SAMPLE_FAULT_TEXT(name) ", " #name
// "FailureStatus, NullSample, ...": the sample faults a description may name.
constexpr std::string_view kSampleFaultNames =
    std::string_view(LUMORA_SAMPLE_FAULTS(LUMORA_SAMPLE_FAULT_TEXT)).substr(2);
#undef LUMORA_SAMPLE_FAULT_TEXT

// A JSON value together with where it sits in the document, so that every
// error names its place. Lives within one parse on the listing thread.
class Node {
 public:
  // Holds a reference, not a copy, so the parsed document must outlive every Node made from it.
  Node(const json& value, std::string where) : value_(value), where_(std::move(where)) {}

  const json& value() const { return value_; }
  [[noreturn]] void fail(const std::string& what) const {
    throw DescriptionError(where_.empty() ? what : where_ + ": " + what);
  }

  // False as well when the value is not an object. child() throws the library's own error for a
  // missing key, so callers ask here first for a better message or a default.
  bool has(const char* key) const { return value_.contains(key); }
  Node child(const char* key) const {
    // The path grows with each step, as in "cameras[0].formats[1].width"; the root's is empty, so
    // no dot comes before the first key.
    return Node(value_.at(key), where_.empty() ? key : where_ + "." + key);
  }
  Node item(size_t i) const { return Node(value_.at(i), where_ + "[" + std::to_string(i) + "]"); }

  // Unknown keys are refused because a misspelt optional key would otherwise be dropped silently
  // and its default used.
  void requireObject(std::initializer_list<const char*> allowed) const {
    if (!value_.is_object()) fail("must be an object");
    for (const auto& entry : value_.items()) {
      bool known = false;
      for (const char* key : allowed) known = known || entry.key() == key;
      if (!known) fail("unknown key \"" + entry.key() + "\"");
    }
  }
  const json::array_t& array() const {
    if (!value_.is_array()) fail("must be a list");
    return value_.get_ref<const json::array_t&>();
  }
  std::string text() const {
    if (!value_.is_string()) fail("must be a text");
    return value_.get<std::string>();
  }
  bool boolean() const {
    if (!value_.is_boolean()) fail("must be true or false");
    return value_.get<bool>();
  }
  int64_t integer(int64_t min, int64_t max) const {
    if (!value_.is_number_integer()) fail("must be an integer");
    // The library keeps non-negative integers as unsigned. One above INT64_MAX would turn negative
    // when read as int64_t, 2^64 - 1 becoming -1, and could slip into a range that allows
    // negatives, so the upper bound is tested unsigned first.
    const bool aboveAll =
        value_.is_number_unsigned() && value_.get<uint64_t>() > static_cast<uint64_t>(max);
    const int64_t v = aboveAll ? max : value_.get<int64_t>();
    if (aboveAll || v < min || v > max) {
      fail("must be between " + std::to_string(min) + " and " + std::to_string(max));
    }
    return v;
  }

 private:
  const json& value_;
  std::string where_;
};

bool isHexDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The cast matters: isxdigit is undefined for the negative values a plain char can have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string_view withoutHexPrefix(std::string_view text) {
  // A bare "0x" is left whole, and its x then fails the digit check instead of leaving an empty
  // text.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return text.substr(2);
  }
  return text;
}

// "46d", "0x046D" -> "046D".
std::string usbId(const Node& node) {
  const std::string text = node.text();
  const std::string_view digits = withoutHexPrefix(text);
  if (!isHexDigits(digits) || digits.size() > kMaxHexIdDigits) {
    node.fail("must be one to four hexadecimal digits, for example \"046D\"");
  }
  // Padding and upper case give every spelling of an id the same text, and so the same default
  // device path.
  std::string id(kMaxHexIdDigits - digits.size(), '0');
  for (char c : digits)
    id.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return id;
}

VideoFormat parseFormat(const Node& node) {
  node.requireObject({"pixelFormat", "width", "height", "frameRate"});
  for (const char* key : {"pixelFormat", "width", "height"}) {
    if (!node.has(key)) node.fail(std::string("needs \"") + key + "\"");
  }
  VideoFormat format;
  const Node pixel = node.child("pixelFormat");
  const std::optional<uint32_t> fourcc = fourccFromText(pixel.text());
  if (!fourcc) {
    pixel.fail("unknown pixel format \"" + pixel.text() + "\" (known: " + knownFormatTexts() + ")");
  }
  format.fourcc = *fourcc;
  format.width = static_cast<uint32_t>(node.child("width").integer(1, kMaxFrameSide));
  format.height = static_cast<uint32_t>(node.child("height").integer(1, kMaxFrameSide));
  // A plain number replaces only the numerator, so 25 means 25/1, while [30000, 1001] sets both
  // parts. Zero is accepted in either part.
  format.rateNumerator = kDefaultRateNumerator;
  format.rateDenominator = 1;
  if (node.has("frameRate")) {
    const Node rate = node.child("frameRate");
    if (rate.value().is_array()) {
      if (rate.array().size() != 2) rate.fail("must be [numerator, denominator]");
      format.rateNumerator = static_cast<uint32_t>(rate.item(0).integer(0, UINT32_MAX));
      format.rateDenominator = static_cast<uint32_t>(rate.item(1).integer(0, UINT32_MAX));
    } else {
      format.rateNumerator = static_cast<uint32_t>(rate.integer(0, UINT32_MAX));
    }
  }
  // frameBytes takes the slot as well as the format, so each slot of the ring is checked against
  // both limits. The error names the whole format, since the size comes from its fields together.
  for (uint32_t slot = 0; slot < FrameRing::kSlots; ++slot) {
    const uint64_t bytes = frameBytes(format, slot);
    if (bytes < kMinFrameBytes) {
      node.fail("a frame of " + std::to_string(bytes) +
                " bytes is too small; the test pattern needs " + std::to_string(kMinFrameBytes));
    }
    if (bytes > kMaxFrameBytes) {
      node.fail("a frame of " + std::to_string(bytes) + " bytes is too large; at most " +
                std::to_string(kMaxFrameBytes));
    }
  }
  return format;
}

ControlDescription parseControl(const Node& node) {
  node.requireObject({"name", "interface", "property", "min", "max", "step", "default", "value",
                      "mode", "autoCapable"});
  ControlDescription control;
  // Equal sides mean that both ways of naming the control were used, or neither. An "interface"
  // without its "property", or the reverse, gets past this test and is caught further down.
  if (node.has("name") == (node.has("interface") || node.has("property"))) {
    node.fail("needs either \"name\" or both \"interface\" and \"property\"");
  }
  if (node.has("name")) {
    const Node name = node.child("name");
    const std::string text = name.text();
    const ControlRow* row = findControl(std::string_view(text));
    if (row == nullptr)
      name.fail("unknown control \"" + text +
                "\" (known: " + joinedNames(kControlTable, &ControlRow::name) + ")");
    control.set = row->set;
    control.property = row->property;
  } else {
    if (!node.has("interface") || !node.has("property")) {
      node.fail("needs both \"interface\" and \"property\"");
    }
    const Node set = node.child("interface");
    const std::string text = set.text();
    if (text == "videoProcAmp") {
      control.set = ControlSet::VideoProcAmp;
    } else if (text == "cameraControl") {
      control.set = ControlSet::CameraControl;
    } else {
      set.fail("must be \"videoProcAmp\" or \"cameraControl\"");
    }
    // The number need not be in the control table, so a camera can have a control that has no name
    // here.
    control.property = static_cast<long>(node.child("property").integer(0, INT32_MAX));
  }
  for (const char* key : {"min", "max"}) {
    if (!node.has(key)) node.fail(std::string("needs \"") + key + "\"");
  }
  // Looked up again from interface and property, so that an exposure given by numbers meets the
  // same unit check as one given by name.
  const ControlRow* row = findControl(control.set, control.property);
  if (row != nullptr && row->unit == ControlUnit::Log2Seconds) {
    for (const char* key : {"min", "max"}) {
      const Node bound = node.child(key);
      // Read with the full 32-bit range first, so that a bound in the wrong unit, such as 2047,
      // reaches the message that explains the unit and not a bare range error.
      const int64_t v = bound.integer(INT32_MIN, INT32_MAX);
      if (v < kShortestExposureLog2 || v > kLongestExposureLog2) {
        bound.fail("exposure counts log2 seconds (-6 is 1/64 s, 3 is 8 s); " + std::to_string(v) +
                   " would be 2^" + std::to_string(v) + " s, beyond any time (" +
                   std::to_string(kShortestExposureLog2) + " to " +
                   std::to_string(kLongestExposureLog2) +
                   "); V4L2's 3..2047 units of 100 us are -11..-3");
      }
    }
  }
  control.range.min = static_cast<long>(node.child("min").integer(INT32_MIN, INT32_MAX));
  // Using the minimum just read as the lower bound refuses a reversed range; equal bounds are
  // allowed.
  control.range.max = static_cast<long>(node.child("max").integer(control.range.min, INT32_MAX));
  if (node.has("step"))
    control.range.step = static_cast<long>(node.child("step").integer(1, INT32_MAX));
  // Needs min, max and step to be set already. Steps count from the minimum, not from zero: with
  // minimum -10 and step 5, 5 is 15 away and passes, 3 is 13 away and fails. The fallback is
  // returned unchecked because it is the minimum or an already checked default.
  const auto valueIn = [&](const char* key, long fallback) {
    if (!node.has(key)) return fallback;
    const Node v = node.child(key);
    const auto value = static_cast<long>(v.integer(control.range.min, control.range.max));
    if ((value - control.range.min) % control.range.step != 0) {
      v.fail("must lie on the step " + std::to_string(control.range.step) + " from " +
             std::to_string(control.range.min));
    }
    return value;
  };
  control.range.defaultValue = valueIn("default", control.range.min);
  // Must come after the default, which is the value when none is given.
  control.value = valueIn("value", control.range.defaultValue);
  // Read before the mode, because "auto" is only accepted on a control that can be automatic, the
  // same rule ControlBank::set applies.
  if (node.has("autoCapable")) control.autoCapable = node.child("autoCapable").boolean();
  if (node.has("mode")) {
    const Node mode = node.child("mode");
    const std::string text = mode.text();
    if (text != "auto" && text != "manual") mode.fail("must be \"auto\" or \"manual\"");
    control.automatic = text == "auto";
    if (control.automatic && !control.autoCapable) {
      mode.fail("\"auto\" needs \"autoCapable\": true");
    }
  }
  return control;
}

// A serial number or port path: printable ASCII without spaces, as sysfs
// shows them, so that it can be written on a command line unquoted.
std::string nameText(const Node& node) {
  std::string text = node.text();
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    return std::isgraph(static_cast<unsigned char>(c)) != 0;
  });
  if (text.empty() || text.size() > kMaxNameChars || !printable) {
    node.fail("must be 1 to 126 printable ASCII characters without spaces");
  }
  return text;
}

// `index` is the camera's place in the list. It goes into the default device path and, without a
// serial number, into the node name, so moving such a camera within the list changes how it is
// known.
CameraDescription parseCamera(const Node& node, size_t index) {
  node.requireObject({"name", "vendorId", "productId", "devicePath", "serial", "port",
                      "unreadableProperties", "formats", "currentFormat", "controls", "pacing"});
  CameraDescription camera;
  if (!node.has("name")) node.fail("needs \"name\"");
  camera.friendlyName = node.child("name").text();

  if (node.has("devicePath")) {
    camera.devicePath = node.child("devicePath").text();
    // Checked even though the override does not use them: a typo there
    // should not go unnoticed.
    if (node.has("vendorId")) usbId(node.child("vendorId"));
    if (node.has("productId")) usbId(node.child("productId"));
  } else {
    if (!node.has("vendorId") || !node.has("productId")) {
      node.fail("needs \"vendorId\" and \"productId\" (or a \"devicePath\")");
    }
    // usbId also validates, so a bad id stops the parse before a path is made from it.
    camera.devicePath =
        defaultDevicePath(index, usbId(node.child("vendorId")), usbId(node.child("productId")));
  }
  camera.symbolicLink = symbolicLinkFor(camera.devicePath);

  if (node.has("serial")) camera.names.serial = nameText(node.child("serial"));
  if (node.has("port")) camera.names.port = nameText(node.child("port"));
  // A name like a node's, stable while the description names the camera the
  // same way: by its serial number, else by its place in the list.
  camera.names.node = std::string(kVirtualNodePrefix) +
                      (camera.names.serial.empty() ? std::to_string(index) : camera.names.serial);

  if (node.has("unreadableProperties")) {
    const Node list = node.child("unreadableProperties");
    for (size_t i = 0; i < list.array().size(); ++i) {
      const Node item = list.item(i);
      const std::string name = item.text();
      if (name == "DevicePath") {
        camera.devicePathReadable = false;
      } else if (name == "FriendlyName") {
        camera.friendlyNameReadable = false;
      } else {
        item.fail("must be \"DevicePath\" or \"FriendlyName\"");
      }
    }
  }

  if (!node.has("formats")) node.fail("needs \"formats\"");
  const Node formats = node.child("formats");
  // The code below relies on this: front() needs an element, and the highest index allowed for
  // "currentFormat" is the list's size less one.
  if (formats.array().empty()) formats.fail("needs at least one format");
  for (size_t i = 0; i < formats.array().size(); ++i) {
    camera.formats.push_back(parseFormat(formats.item(i)));
  }
  camera.currentFormat = camera.formats.front();
  if (node.has("currentFormat")) {
    const Node current = node.child("currentFormat");
    // An object may describe a format that is not in the list. A number picks one from it,
    // counting from 0, so three formats allow 0 to 2.
    if (current.value().is_object()) {
      camera.currentFormat = parseFormat(current);
    } else {
      const auto i = current.integer(0, static_cast<int64_t>(camera.formats.size()) - 1);
      camera.currentFormat = camera.formats[static_cast<size_t>(i)];
    }
  }

  if (node.has("controls")) {
    const Node controls = node.child("controls");
    for (size_t i = 0; i < controls.array().size(); ++i) {
      const Node item = controls.item(i);
      const ControlDescription control = parseControl(item);
      // Compared by interface and property, so a control given once by name and once by numbers is
      // still caught. ControlBank would otherwise let the later entry replace the earlier.
      for (const ControlDescription& earlier : camera.controls) {
        if (earlier.set == control.set && earlier.property == control.property) {
          item.fail("describes the same control as an earlier entry");
        }
      }
      camera.controls.push_back(control);
    }
  }

  if (node.has("pacing")) {
    const Node pacing = node.child("pacing");
    const std::string text = pacing.text();
    if (text == "frameRate") {
      camera.pacing = Pacing::FrameRate;
    } else if (text == "unpaced") {
      camera.pacing = Pacing::Unpaced;
    } else {
      pacing.fail("must be \"frameRate\" or \"unpaced\"");
    }
  }
  // Dumping the parsed value leaves out the text's spacing and key order, so only a change of
  // content alters the identity. The path is added because a default one also depends on the
  // camera's place in the list.
  camera.identity = node.value().dump() + "\n" + camera.devicePath;
  return camera;
}

HRESULT faultResult(const Node& node) {
  if (node.value().is_string()) {
    const std::string text = node.text();
    const std::string_view digits = withoutHexPrefix(text);
    // Equal sizes mean that no prefix was removed, so "80004005" without its 0x is refused and
    // cannot be mistaken for a decimal number.
    if (digits.size() == text.size() || !isHexDigits(digits) ||
        digits.size() > kMaxResultHexDigits) {
      node.fail("must be a hexadecimal text like \"0x80004005\" or an integer");
    }
    // Eight hexadecimal digits at most fit 32 bits, so stoul cannot go out of range here.
    return static_cast<HRESULT>(std::stoul(std::string(digits), nullptr, 16));
  }
  // Takes the signed and the unsigned spelling of a code: -2147467259 and 2147500037 both become
  // 0x80004005.
  return static_cast<HRESULT>(static_cast<uint32_t>(node.integer(INT32_MIN, UINT32_MAX)));
}

FaultDescription parseFault(const Node& node) {
  node.requireObject({"call", "sample", "result", "nth"});
  FaultDescription fault;
  // Equal means both or neither; a fault concerns either a call or a sample.
  if (node.has("call") == node.has("sample")) node.fail("needs either \"call\" or \"sample\"");
  if (node.has("call")) {
    const Node call = node.child("call");
    fault.call = faults::callFromName(call.text());
    if (!fault.call) call.fail("unknown platform call \"" + call.text() + "\"");
    fault.result = node.has("result") ? faultResult(node.child("result")) : kDefaultFaultResult;
  } else {
    if (node.has("result")) node.fail("a sample fault takes no \"result\"");
    const Node sample = node.child("sample");
    const std::optional<faults::SampleFault> kind = faults::sampleFaultFromName(sample.text());
    // None is ruled out explicitly, since it is a value of the enum but no fault to inject.
    if (!kind || *kind == faults::SampleFault::None) {
      sample.fail("unknown sample fault \"" + sample.text() +
                  "\" (known: " + std::string(kSampleFaultNames) + ")");
    }
    fault.sample = *kind;
  }
  // Left out, it keeps the default of FaultDescription.
  if (node.has("nth")) fault.nth = static_cast<uint32_t>(node.child("nth").integer(0, UINT32_MAX));
  return fault;
}

void parseCameras(const Node& list, Description& description) {
  for (size_t i = 0; i < list.array().size(); ++i) {
    description.cameras.push_back(parseCamera(list.item(i), i));
  }
}

Description parseDocument(const json& document) {
  Description description;
  const Node root(document, "");
  // A bare list is short for an object with only "cameras". In the object form both keys are
  // optional, so {} describes no cameras and no faults.
  if (document.is_array()) {
    parseCameras(root, description);
    return description;
  }
  if (!document.is_object()) {
    root.fail("the description must be a list of cameras or an object with \"cameras\"");
  }
  root.requireObject({"cameras", "faults"});
  if (root.has("cameras")) parseCameras(root.child("cameras"), description);
  if (root.has("faults")) {
    const Node list = root.child("faults");
    for (size_t i = 0; i < list.array().size(); ++i) {
      description.faults.push_back(parseFault(list.item(i)));
    }
  }
  return description;
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the reader of a debugger message only needs what follows.
std::string withoutExceptionTag(const std::string& message) {
  // Only the first "] " ends the tag, so brackets later in the message stay. A text without a
  // leading bracket is returned whole.
  const size_t end = message.find("] ");
  if (!message.empty() && message[0] == '[' && end != std::string::npos) {
    return message.substr(end + 2);
  }
  return message;
}

}  // namespace

ParseOutcome parseDescription(std::string_view text) {
  ParseOutcome outcome;
  try {
    // Assigned only once the whole document has parsed, so after an error the outcome holds no
    // partly filled description.
    outcome.description = parseDocument(json::parse(text));
  } catch (const DescriptionError& e) {
    outcome.error = e.what();
  } catch (const json::exception& e) {
    outcome.error = withoutExceptionTag(e.what());
  }
  return outcome;
}

}  // namespace lumora::platform::vcam
