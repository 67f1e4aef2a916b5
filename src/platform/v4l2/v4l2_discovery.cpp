#include "platform/v4l2/v4l2_discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/provider/device_names.h"

namespace lumora::platform::v4l2 {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNodePrefix = "video";
// Where udev puts its stable names for video nodes, under the device folder.
constexpr const char* kByIdDir = "v4l/by-id";
constexpr const char* kByPathDir = "v4l/by-path";
// How far above the node's device sysfs may put the USB device: the node
// hangs off an interface, whose parent is the device.
constexpr int kUsbSearchDepth = 3;

std::optional<std::string> readLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::optional<unsigned long> readNumber(const fs::path& file, int base) {
  const std::optional<std::string> text = readLine(file);
  if (!text || text->empty()) return std::nullopt;
  try {
    size_t used = 0;
    const unsigned long value = std::stoul(*text, &used, base);
    // The whole text must be a number: in base 10, "12ab" stops after two characters and is
    // refused, while "046d" in base 16 gives 0x046D.
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<uint32_t> nodeNumber(const std::string& name) {
  const std::string prefix = kNodePrefix;
  // The bare prefix is refused too, so at least one digit follows: "video10" gives 10, "video" and
  // "video0a" give nothing.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  const std::string digits = name.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(std::stoul(digits));
}

std::optional<UsbIdentity> usbIdentity(const fs::path& nodeDir) {
  std::error_code ec;
  fs::path dir = fs::canonical(nodeDir / "device", ec);
  if (ec) return std::nullopt;
  UsbIdentity usb;
  for (int depth = 0; depth < kUsbSearchDepth && dir.has_relative_path(); ++depth) {
    if (usb.interfaceNumber < 0) {
      if (const auto number = readNumber(dir / "bInterfaceNumber", 16)) {
        usb.interfaceNumber = static_cast<int>(*number);
      }
    }
    const auto vendor = readNumber(dir / "idVendor", 16);
    const auto product = readNumber(dir / "idProduct", 16);
    if (vendor && product) {
      usb.vendorId = static_cast<uint16_t>(*vendor);
      usb.productId = static_cast<uint16_t>(*product);
      usb.serial = readLine(dir / "serial").value_or("");
      usb.port = dir.filename().string();
      return usb;
    }
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// Characters that would end a path segment or its unique part.
std::string segment(std::string text) {
  for (char& c : text) {
    if (c == '#' || c == '\\' || c == '{' || c == '}' ||
        std::isspace(static_cast<unsigned char>(c)) ||
        std::iscntrl(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return text;
}

// The symbolic links in `linkDir` that lead to `devNode`, sorted.
std::vector<std::string> linksTo(const fs::path& linkDir, const std::string& devNode) {
  std::vector<std::string> links;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(devNode, ec);
  if (ec) return links;
  for (const fs::directory_entry& entry : fs::directory_iterator(linkDir, ec)) {
    std::error_code linkEc;
    if (!entry.is_symlink(linkEc)) continue;
    const fs::path resolved = fs::weakly_canonical(entry.path(), linkEc);
    if (!linkEc && resolved == target) links.push_back(entry.path().string());
  }
  std::sort(links.begin(), links.end());
  return links;
}

}  // namespace

std::vector<VideoNode> scanVideoNodes(const std::string& classDir, const std::string& devDir) {
  std::vector<std::pair<uint32_t, VideoNode>> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(classDir, ec)) {
    const std::string name = entry.path().filename().string();
    const std::optional<uint32_t> number = nodeNumber(name);
    if (!number) continue;
    VideoNode node;
    node.name = name;
    node.devNode = (fs::path(devDir) / name).string();
    node.index = static_cast<uint32_t>(readNumber(entry.path() / "index", 10).value_or(0));
    node.usb = usbIdentity(entry.path());
    node.byId = linksTo(fs::path(devDir) / kByIdDir, node.devNode);
    node.byPath = linksTo(fs::path(devDir) / kByPathDir, node.devNode);
    found.emplace_back(*number, std::move(node));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<VideoNode> nodes;
  for (auto& [number, node] : found) nodes.push_back(std::move(node));
  return nodes;
}

std::string devicePathFor(const VideoNode& node, const std::string& busInfo) {
  char buffer[64];
  if (node.usb) {
    const UsbIdentity& usb = *node.usb;
    std::string location = busInfo;
    const std::string usbPrefix = "usb-";
    // "usb-0000:00:14.0-1" becomes "0000:00:14.0-1"; when nothing remains, the node name stands
    // in.
    if (location.compare(0, usbPrefix.size(), usbPrefix) == 0) location.erase(0, usbPrefix.size());
    if (location.empty()) location = node.name;
    std::snprintf(buffer, sizeof buffer, "VID_%04X&PID_%04X", usb.vendorId, usb.productId);
    std::string path = std::string("\\\\?\\USB#") + buffer;
    if (usb.interfaceNumber >= 0) {
      std::snprintf(buffer, sizeof buffer, "&MI_%02X", usb.interfaceNumber);
      path += buffer;
    }
    // The index separates nodes that share one USB device and port.
    return path + "#" + segment(location) + "&" + std::to_string(node.index) + "#" +
           std::string(kVideoInputClass);
  }
  std::string bus = "v4l2";
  std::string location = busInfo;
  // Splits at the first colon only: "platform:vivid-000" gives bus "platform" and location
  // "vivid-000". Without a colon the whole string is the location.
  const size_t colon = busInfo.find(':');
  if (colon != std::string::npos) {
    bus = busInfo.substr(0, colon);
    location = busInfo.substr(colon + 1);
  }
  if (location.empty()) location = "device";
  return "\\\\?\\" + segment(bus) + "#" + segment(location) + "#" + segment(node.name) + "#" +
         std::string(kVideoInputClass);
}

}  // namespace lumora::platform::v4l2
