// Parsing of virtual-camera descriptions, and how the provider answers a
// malformed one: no virtual cameras and one message on the debugger channel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/enumeration/direct_show.h"
#include "platform/provider/registered_providers.h"
#include "platform/virtual/description.h"
#include "platform/virtual/pixel_format.h"
#include "virtual_test_support.h"

namespace lumora::platform::vcam {
namespace {

using test::oneCamera;

// Feeds JSON texts to parseDescription and checks the cameras, controls and faults that come out,
// or the place and reason in the error. Two tables cover acceptance and refusal, and the tests
// after them look at single parsed values, defaults included. The last tests go through the
// provider: test::VirtualCameras puts the text behind LUMORA_VIRTUAL_CAMERAS, the provider reads
// it on listing, and a DebugListener, bound before the first listing, collects what is reported.
// Each drain() takes the messages gathered so far, so counts depend on where it is called.
const std::string kFormat = R"({"pixelFormat": "YUY2", "width": 640, "height": 480})";

// One accepted text and the sizes it must parse to. `faults` counts the entries of the description
// as a whole, since faults stand beside the cameras and not inside one.
struct GoodCase {
  const char* name;
  std::string text;
  size_t cameras;
  size_t faults;
};

class VirtualGoodDescription : public ::testing::TestWithParam<GoodCase> {};

TEST_P(VirtualGoodDescription, Parses) {
  const ParseOutcome outcome = parseDescription(GetParam().text);
  // An assertion, not an expectation: the lines below dereference the description, which is empty
  // after a failed parse.
  ASSERT_TRUE(outcome.description) << outcome.error;
  EXPECT_EQ(outcome.description->cameras.size(), GetParam().cameras);
  EXPECT_EQ(outcome.description->faults.size(), GetParam().faults);
}

// The name of each case becomes part of the test's name, so it must be unique in the table and
// hold only letters, digits or underscores. TwoCameras shows that equal names and ids are no
// error. OverrideWithoutIds leaves out vendorId and productId, which passes only because
// devicePath is given; MissingIds in the table of refusals is the same camera without it.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualGoodDescription,
    ::testing::Values(
        GoodCase{"EmptyList", "[]", 0, 0}, GoodCase{"EmptyObject", "{}", 0, 0},
        GoodCase{"OnlyFaults", R"({"faults": [{"call": "ReadSample"}]})", 0, 1},
        GoodCase{"OneCamera", oneCamera(kFormat), 1, 0},
        GoodCase{"TwoCameras",
                 R"({"cameras": [)" + test::cameraJson("Test Camera", kFormat) + "," +
                     test::cameraJson("Test Camera", kFormat) + "]}",
                 2, 0},
        GoodCase{"OverrideWithoutIds",
                 R"([{"name": "A", "devicePath": "no-brace", "formats": [)" + kFormat + "]}]", 1,
                 0},
        GoodCase{"EveryFormatText", oneCamera(R"({"pixelFormat": "MJPG", "width": 64, "height": 48},
                              {"pixelFormat": "UYVY", "width": 64, "height": 48},
                              {"pixelFormat": "YVYU", "width": 64, "height": 48},
                              {"pixelFormat": "Y8", "width": 64, "height": 48},
                              {"pixelFormat": "Y16", "width": 64, "height": 48},
                              {"pixelFormat": "H264", "width": 64, "height": 48},
                              {"pixelFormat": "NV12", "width": 64, "height": 48})"),
                 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  std::string text;
  // Searched for anywhere in the message, so a case can pin the place, the reason or both, and
  // wording outside this part may change freely.
  const char* error;  // a part of the message
};

class VirtualBadDescription : public ::testing::TestWithParam<BadCase> {};

TEST_P(VirtualBadDescription, IsRefusedWithItsPlace) {
  const ParseOutcome outcome = parseDescription(GetParam().text);
  EXPECT_FALSE(outcome.description);
  EXPECT_NE(outcome.error.find(GetParam().error), std::string::npos) << outcome.error;
}

// `control` may hold several objects separated by commas, as ControlTwice does. They land in the
// only camera, so the places in the errors start with [0].controls.
std::string withControl(const std::string& control) {
  return oneCamera(kFormat, R"("controls": [)" + control + "]");
}

// Most cases break one rule in an otherwise valid text, so that no other error can come first.
// Truncated cuts after 40 characters, in the middle of the vendorId value. ControlValueOffStep
// allows 0, 2, 4 and so on, and 3 falls between. ExposureTooShort lies one below the limit of
// -1074. ControlTwice names gain once by name and once as videoProcAmp property 9, so duplicates
// are found by set and number and not by spelling.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualBadDescription,
    ::testing::Values(
        BadCase{"NotJson", "cameras: none", "parse error"},
        BadCase{"Truncated", oneCamera(kFormat).substr(0, 40), "parse error"},
        BadCase{"NotAList", "5", "must be a list of cameras"},
        BadCase{"CamerasNotAList", R"({"cameras": {}})", "cameras: must be a list"},
        BadCase{"UnknownTopKey", R"({"camera": []})", "unknown key \"camera\""},
        BadCase{"MissingIds", R"([{"name": "A", "formats": []}])", "[0]: needs \"vendorId\""},
        BadCase{"BadVendorId",
                oneCamera(kFormat).replace(oneCamera(kFormat).find("046d"), 4, "46g"),
                "[0].vendorId: must be one to four hexadecimal digits"},
        BadCase{"NoFormats", oneCamera(""), "[0].formats: needs at least one format"},
        BadCase{"UnknownPixelFormat",
                oneCamera(R"({"pixelFormat": "XYZ1", "width": 640, "height": 480})"),
                "[0].formats[0].pixelFormat: unknown pixel format \"XYZ1\""},
        BadCase{"LowerCasePixelFormat",
                oneCamera(R"({"pixelFormat": "yuy2", "width": 640, "height": 480})"),
                "unknown pixel format"},
        BadCase{"WidthAsText", oneCamera(R"({"pixelFormat": "Y8", "width": "640", "height": 480})"),
                "[0].formats[0].width: must be an integer"},
        BadCase{"FractionalHeight",
                oneCamera(R"({"pixelFormat": "Y8", "width": 640, "height": 480.5})"),
                "height: must be an integer"},
        BadCase{"RateOfThree", oneCamera(R"({"pixelFormat": "Y8", "width": 64, "height": 48,
                              "frameRate": [30, 1, 1]})"),
                "frameRate: must be [numerator, denominator]"},
        BadCase{"FrameTooSmall", oneCamera(R"({"pixelFormat": "Y8", "width": 4, "height": 4})"),
                "too small"},
        BadCase{"FrameTooLarge",
                oneCamera(R"({"pixelFormat": "Y16", "width": 16384, "height": 16384})"),
                "too large"},
        BadCase{"CurrentPastTheEnd", oneCamera(kFormat, R"("currentFormat": 1)"),
                "currentFormat: must be between 0 and 0"},
        BadCase{"UnknownCameraKey", oneCamera(kFormat, R"("fps": 30)"), "unknown key \"fps\""},
        BadCase{"BadPacing", oneCamera(kFormat, R"("pacing": "fast")"),
                "pacing: must be \"frameRate\" or \"unpaced\""},
        BadCase{"BadUnreadable", oneCamera(kFormat, R"("unreadableProperties": ["Name"])"),
                "unreadableProperties[0]"},
        BadCase{"UnknownControl", withControl(R"({"name": "brightnes", "min": 0, "max": 1})"),
                "[0].controls[0].name: unknown control \"brightnes\" (known: brightness, contrast, "
                "hue,"},
        BadCase{"ControlNameAndInterface",
                withControl(R"({"name": "gain", "interface": "videoProcAmp", "min": 0, "max": 1})"),
                "needs either \"name\""},
        BadCase{"ControlMaxBelowMin", withControl(R"({"name": "gain", "min": 5, "max": 1})"),
                "controls[0].max: must be between 5"},
        BadCase{"ControlValueOffStep",
                withControl(R"({"name": "gain", "min": 0, "max": 10, "step": 2, "value": 3})"),
                "controls[0].value: must lie on the step 2"},
        BadCase{"ControlAutoNotCapable",
                withControl(R"({"name": "exposure", "min": -11, "max": -2, "mode": "auto"})"),
                "\"auto\" needs \"autoCapable\""},
        BadCase{"ExposureInV4l2Units",
                withControl(R"({"name": "exposure", "min": 3, "max": 2047})"),
                "controls[0].max: exposure counts log2 seconds (-6 is 1/64 s, 3 is 8 s); 2047 "
                "would be 2^2047 s, beyond any time (-1074 to 1023)"},
        BadCase{
            "ExposureTooShort",
            withControl(R"({"interface": "cameraControl", "property": 4, "min": -1075, "max": 0})"),
            "controls[0].min: exposure counts log2 seconds"},
        BadCase{"ControlTwice", withControl(R"({"name": "gain", "min": 0, "max": 1},
                  {"interface": "videoProcAmp", "property": 9, "min": 0, "max": 1})"),
                "controls[1]: describes the same control"},
        BadCase{"UnknownCall", R"({"faults": [{"call": "MFCreateAttribute"}]})",
                "faults[0].call: unknown platform call \"MFCreateAttribute\""},
        BadCase{"UnknownSampleFault", R"({"faults": [{"sample": "Garbage"}]})",
                "unknown sample fault"},
        BadCase{"NoneIsNoSampleFault", R"({"faults": [{"sample": "None"}]})",
                "unknown sample fault"},
        BadCase{"ResultWithoutHexPrefix",
                R"({"faults": [{"call": "ReadSample", "result": "80004005"}]})",
                "faults[0].result: must be a hexadecimal text"},
        BadCase{"CallAndSample", R"({"faults": [{"call": "ReadSample", "sample": "NullSample"}]})",
                "needs either \"call\" or \"sample\""},
        BadCase{"NegativeNth", R"({"faults": [{"call": "ReadSample", "nth": -1}]})",
                "faults[0].nth: must be between 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The names a description takes for faults are the enumerators' own, from the
// one list in faults.h: each of them parses to its fault, and the error for an
// unknown sample fault offers exactly the list.
TEST(VirtualDescriptionFaults, EveryListedCallAndSampleFaultParses) {
  // Call::Count bounds the loop, so a call added before it in the enumeration is covered without a
  // change here.
  for (int i = 0; i < static_cast<int>(faults::Call::Count); ++i) {
    const auto call = static_cast<faults::Call>(i);
    const std::string name(faults::callName(call));
    // A call without a name could not be written in a description; stopping here gives a clearer
    // failure than the parse error that would follow.
    ASSERT_FALSE(name.empty());
    const ParseOutcome outcome = parseDescription(R"({"faults": [{"call": ")" + name + R"("}]})");
    ASSERT_TRUE(outcome.description) << name << ": " << outcome.error;
    ASSERT_EQ(outcome.description->faults.size(), 1u);
    EXPECT_EQ(outcome.description->faults[0].call, call) << name;
  }
  std::string known;
  // Starting at 1 passes over None, which a description may not name. There is no count to stop
  // at: the first value without a name ends the loop, so the named values must follow each other
  // without a gap.
  for (int i = 1; !faults::sampleFaultName(static_cast<faults::SampleFault>(i)).empty(); ++i) {
    const auto fault = static_cast<faults::SampleFault>(i);
    const std::string name(faults::sampleFaultName(fault));
    // Joins the names in the enumeration's order with the same separator as the error text, for
    // the comparison at the end.
    known += (known.empty() ? "" : ", ") + name;
    const ParseOutcome outcome = parseDescription(R"({"faults": [{"sample": ")" + name + R"("}]})");
    ASSERT_TRUE(outcome.description) << name << ": " << outcome.error;
    EXPECT_EQ(outcome.description->faults.at(0).sample, fault) << name;
  }
  // The loop accepts whatever list it finds, even an empty one; this literal fixes its content and
  // order. A new sample fault has to be added here too.
  EXPECT_EQ(known, "FailureStatus, NullSample, EmptySample, LongerSample");
  const ParseOutcome unknown = parseDescription(R"({"faults": [{"sample": "Garbage"}]})");
  // Both parentheses are part of the search, so the message can offer neither a name more nor a
  // name less than the list.
  EXPECT_NE(unknown.error.find("(known: " + known + ")"), std::string::npos) << unknown.error;
}

TEST(VirtualDescriptionFaults, NamesAreTheEnumeratorsAndDistinct) {
  EXPECT_EQ(faults::callName(faults::Call::StartStreaming), "StartStreaming");
  // The bound itself has no name, although it is a value of the enumeration.
  EXPECT_EQ(faults::callName(faults::Call::Count), "");
  EXPECT_EQ(faults::sampleFaultName(faults::SampleFault::None), "None");
  for (int i = 0; i < static_cast<int>(faults::Call::Count); ++i) {
    // Going only up to i compares each pair once: for i = 2 that is 0 and 1. Two calls with one
    // name would make a description ambiguous.
    for (int j = 0; j < i; ++j) {
      EXPECT_NE(faults::callName(static_cast<faults::Call>(i)),
                faults::callName(static_cast<faults::Call>(j)));
    }
  }
  // Lookup is by exact text: case and a trailing blank matter. The last two guard the bound:
  // neither its own identifier nor the empty name that callName gives for it may be taken for a
  // call.
  for (const char* near : {"startstreaming", "StartStreaming ", "Count", ""}) {
    EXPECT_EQ(faults::callFromName(near), std::nullopt) << '"' << near << '"';
  }
}

TEST(VirtualDescriptionContent, FormatsCurrentFormatAndPacing) {
  // The three formats give their rate in three ways: a pair, a pair with a zero denominator, and a
  // bare number.
  const ParseOutcome outcome = parseDescription(oneCamera(
      R"({"pixelFormat": "UYVY", "width": 640, "height": 480, "frameRate": [15, 2]},
         {"pixelFormat": "Y8", "width": 1280, "height": 720, "frameRate": [30, 0]},
         {"pixelFormat": "MJPG", "width": 320, "height": 240, "frameRate": 60})",
      R"("currentFormat": 1, "pacing": "unpaced")"));
  ASSERT_TRUE(outcome.description) << outcome.error;
  const CameraDescription& camera = outcome.description->cameras.at(0);
  ASSERT_EQ(camera.formats.size(), 3u);
  // The pair is stored as written: 15 over 2 stays 15 and 2, which is 7.5 frames a second.
  EXPECT_EQ(camera.formats[0], (VideoFormat{*fourccFromText("UYVY"), 640, 480, 15, 2}));
  // The first character is the lowest byte: 0x59 is Y and 0x38 is 8, and short names are filled up
  // with 0x20.
  EXPECT_EQ(camera.formats[1].fourcc, 0x20203859u);  // "Y8" and two spaces
  // A zero denominator is accepted and kept, not replaced by the default of 1.
  EXPECT_EQ(camera.formats[1].rateDenominator, 0u);
  EXPECT_EQ(camera.formats[2].fourcc, 0x47504A4Du);
  // A bare 60 means 60 over 1.
  EXPECT_EQ(camera.formats[2].rateNumerator, 60u);
  EXPECT_EQ(camera.formats[2].rateDenominator, 1u);
  // The index counts from 0, and the parser resolves it: the camera holds the format itself, not
  // its position.
  EXPECT_EQ(camera.currentFormat, camera.formats[1]);
  EXPECT_EQ(camera.pacing, Pacing::Unpaced);
}

TEST(VirtualDescriptionContent, SerialAndPortNameTheCamera) {
  // Both cameras have the same vendor and product ids, so only the serial, or failing that the
  // position, can tell their nodes apart.
  const ParseOutcome outcome = parseDescription(
      R"([{"name": "A", "vendorId": "1d6b", "productId": "0102", "serial": "CAM-A", "port": "1-2.3",
           "formats": [)" +
      kFormat + R"(]},
          {"name": "B", "vendorId": "1d6b", "productId": "0102", "formats": [)" +
      kFormat + "]}]");
  ASSERT_TRUE(outcome.description) << outcome.error;
  const DeviceIdentity& named = outcome.description->cameras.at(0).names;
  EXPECT_EQ(named.serial, "CAM-A");
  EXPECT_EQ(named.port, "1-2.3");
  EXPECT_EQ(named.node, "virtual:CAM-A");
  const DeviceIdentity& unnamed = outcome.description->cameras.at(1).names;
  EXPECT_EQ(unnamed.serial, "");
  // Without a serial the node takes the camera's position in the list, counted from 0, so the
  // second camera gets 1.
  EXPECT_EQ(unnamed.node, "virtual:1");
}

TEST(VirtualDescriptionContent, CurrentFormatMayBeAnObjectOutsideTheList) {
  const ParseOutcome outcome =
      parseDescription(oneCamera(kFormat, R"("currentFormat": {"pixelFormat": "NV12", "width": 320,
                                              "height": 240})"));
  ASSERT_TRUE(outcome.description) << outcome.error;
  const CameraDescription& camera = outcome.description->cameras.at(0);
  // NV12 is not among the camera's formats, yet it is accepted. The object leaves out frameRate,
  // which gives 30 over 1.
  EXPECT_EQ(camera.currentFormat, (VideoFormat{*fourccFromText("NV12"), 320, 240, 30, 1}));
}

TEST(VirtualDescriptionContent, ControlsByNameAndByInterface) {
  // Both controls have property number 7, white balance in VideoProcAmp and the other in
  // CameraControl. They are different controls because the set differs, so the check for
  // duplicates lets them pass.
  const ParseOutcome outcome = parseDescription(withControl(
      R"({"name": "white_balance", "min": 2800, "max": 6500, "step": 10, "default": 4600,
          "mode": "auto", "autoCapable": true},
         {"interface": "cameraControl", "property": 7, "min": -3, "max": 3})"));
  ASSERT_TRUE(outcome.description) << outcome.error;
  const std::vector<ControlDescription>& controls = outcome.description->cameras.at(0).controls;
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].set, ControlSet::VideoProcAmp);
  EXPECT_EQ(controls[0].property, VideoProcAmp_WhiteBalance);
  // 4600 also satisfies the step: it is 2800 plus 180 steps of 10.
  EXPECT_EQ(controls[0].value, 4600);  // the default unless a value is given
  EXPECT_TRUE(controls[0].automatic);
  EXPECT_EQ(controls[1].set, ControlSet::CameraControl);
  EXPECT_EQ(controls[1].property, 7);
  EXPECT_EQ(controls[1].range.defaultValue, -3);  // the minimum unless a default is given
  EXPECT_EQ(controls[1].range.step, 1);
  EXPECT_FALSE(controls[1].autoCapable);
}

TEST(VirtualDescriptionContent, Faults) {
  // A result may be a hexadecimal text or a plain signed number. -2147024882 is 0x8007000E read as
  // a signed 32-bit value, which is E_OUTOFMEMORY.
  const ParseOutcome outcome = parseDescription(R"({"faults": [
      {"call": "MFCreateAttributes", "result": "0x80004005", "nth": 0},
      {"call": "ReadSample", "result": -2147024882},
      {"call": "CreateClassEnumerator", "result": 1, "nth": 2},
      {"sample": "LongerSample", "nth": 3}]})");
  ASSERT_TRUE(outcome.description) << outcome.error;
  const std::vector<FaultDescription>& faults = outcome.description->faults;
  ASSERT_EQ(faults.size(), 4u);
  EXPECT_EQ(faults[0].call, faults::Call::MFCreateAttributes);
  EXPECT_EQ(faults[0].result, E_FAIL);
  // An explicit 0 is kept and is not the same as leaving nth out, which gives 1, as the next fault
  // shows.
  EXPECT_EQ(faults[0].nth, 0u);
  EXPECT_EQ(faults[1].result, E_OUTOFMEMORY);
  EXPECT_EQ(faults[1].nth, 1u);
  // A result need not be a failure: S_FALSE is a success code with the value 1.
  EXPECT_EQ(faults[2].result, S_FALSE);
  // A fault has either a call or a sample kind; the one that was not given stays empty.
  EXPECT_FALSE(faults[3].call);
  EXPECT_EQ(faults[3].sample, faults::SampleFault::LongerSample);
  EXPECT_EQ(faults[3].nth, 3u);
}

// The shipped example is what the demo streams from when no camera is
// connected; it must stay valid.
TEST(VirtualDescriptionContent, TheShippedExampleParses) {
  std::string path = __FILE__;
  // Cuts at the last "tests/", so a directory of that name further up does not mislead it:
  // /a/tests/b/tests/cpp/x.cpp gives /a/tests/b/. The sources must still be where they were
  // compiled, and a relative __FILE__ works only from the directory it is relative to.
  path = path.substr(0, path.rfind("tests/")) + "examples/virtual-cameras.json";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  // The parentheses around the first iterator keep this from being read as the declaration of a
  // function.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const ParseOutcome outcome = parseDescription(text);
  ASSERT_TRUE(outcome.description) << outcome.error;
  // The count and the formats below are tied to the example's content, so editing the example can
  // require a change here even when it still parses.
  ASSERT_EQ(outcome.description->cameras.size(), 2u);
  const CameraDescription& first = outcome.description->cameras[0];
  EXPECT_EQ(first.currentFormat, (VideoFormat{*fourccFromText("YUY2"), 640, 480, 30, 1}));
  EXPECT_NE(std::find(first.formats.begin(), first.formats.end(),
                      VideoFormat{*fourccFromText("UYVY"), 640, 480, 30, 1}),
            first.formats.end());
}

// The provider side of a malformed description: it hides only the virtual
// cameras, and says why once per description, not once per listing.
struct ReportCase {
  const char* name;
  std::string text;  // written to the file, or used inline
  bool inlineText;
  // The file is written first and then removed, so the variable names a plausible path with
  // nothing at it.
  bool missingFile;
  const char* error;
  bool fifo = false;  // the path names a FIFO that nobody writes to
};

class VirtualMalformedDescription : public ::testing::TestWithParam<ReportCase> {};

TEST_P(VirtualMalformedDescription, ListsNothingAndReportsOnce) {
  // Bound before the provider lists anything, so that the first report is not missed.
  test::DebugListener listener;
  ASSERT_TRUE(listener.bound());
  // What the message must name as the origin of the bad text: the variable for an inline
  // description, the path for a file.
  std::string source = "LUMORA_VIRTUAL_CAMERAS";
  // Held by pointer because the two branches construct it differently and it cannot be copied. It
  // must live to the end of the test: its destructor restores the variable, and the later listings
  // would then read another description.
  std::unique_ptr<test::VirtualCameras> described;
  if (GetParam().inlineText) {
    described = std::make_unique<test::VirtualCameras>(GetParam().text);
  } else {
    described =
        std::make_unique<test::VirtualCameras>(GetParam().text, test::VirtualCameras::inFile);
    source = described->path();
    if (GetParam().missingFile || GetParam().fifo) std::remove(described->path().c_str());
    if (GetParam().fifo) {
      // Opening a FIFO for reading normally blocks until somebody opens it for writing, so a
      // provider that simply opened the path would hang here instead of failing.
      ASSERT_EQ(::mkfifo(described->path().c_str(), 0600), 0);
    }
  }
  const std::unique_ptr<Provider> provider = makeVirtualProvider();

  EXPECT_TRUE(provider->listDevices().empty());
  const std::vector<std::string> messages = listener.drain();
  // Exactly one message, and an assertion because messages[0] is read next.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(source), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find(GetParam().error), std::string::npos) << messages[0];

  EXPECT_TRUE(provider->listDevices().empty());
  // A second provider stays silent as well, so what has been reported is remembered beyond the
  // single provider object.
  EXPECT_TRUE(makeVirtualProvider()->listDevices().empty());
  EXPECT_TRUE(listener.drain().empty());
}

// MissingFile and Fifo carry the valid text "[]", so their message can come only from the state of
// the path and not from a parse.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualMalformedDescription,
    ::testing::Values(ReportCase{"BadJsonFile", "[{", false, false, "parse error"},
                      ReportCase{"UnknownFormatFile",
                                 oneCamera(R"({"pixelFormat": "RGB9", "width": 64, "height": 48})"),
                                 false, false, "unknown pixel format \"RGB9\""},
                      ReportCase{"MissingFile", "[]", false, true, "cannot read the file"},
                      ReportCase{"Fifo", "[]", false, false, "not a regular file", true},
                      ReportCase{"BadInline", R"({"cameras": [{"name": 5}]})", true, false,
                                 "[0].name: must be a text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualMalformedThenFixed, BringsTheCamerasBack) {
  test::DebugListener listener;
  ASSERT_TRUE(listener.bound());
  test::VirtualCameras file("[", test::VirtualCameras::inFile);
  const std::unique_ptr<Provider> provider = makeVirtualProvider();
  EXPECT_TRUE(provider->listDevices().empty());
  // The same provider sees the new text on its next listing; it need not be made again.
  file.rewrite(oneCamera(kFormat));
  EXPECT_EQ(provider->listDevices().size(), 1u);
  // The same path and the same text as at the start, yet it is reported again, because a good
  // description was seen in between.
  file.rewrite("[");
  EXPECT_TRUE(provider->listDevices().empty());
  EXPECT_EQ(listener.drain().size(), 2u);  // one per bad description seen
}

}  // namespace
}  // namespace lumora::platform::vcam
