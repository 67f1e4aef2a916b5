// The virtual cameras' ties to the file system on Windows, in place of the
// POSIX ones (description_source.cpp, description_watch.cpp,
// stream_lock.cpp):
// - the variable and the file are read as wide texts, so that a path
//   outside the ANSI code page (which narrow getenv and fopen use there)
//   names its file; the description's name is the path in UTF-8;
// - a streaming camera's file is not watched: the next listing notices a
//   change, as it does on Linux where inotify is missing;
// - a stream is not held against other processes: each process's virtual
//   cameras are its own.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/provider/utf8.h"
#include "platform/virtual/description_source.h"
#include "platform/virtual/description_watch.h"
#include "platform/virtual/stream_lock.h"

namespace lumora::platform::vcam {
namespace {

// As on Linux: a few kilobytes describe a few cameras.
constexpr LONGLONG kMaxDescriptionBytes = 1 << 20;
constexpr wchar_t kVariable[] = L"LUMORA_VIRTUAL_CAMERAS";

struct FileHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

bool startsAsJson(const std::wstring& value) {
  const size_t first = value.find_first_not_of(L" \t\r\n");
  return first != std::wstring::npos && (value[first] == L'{' || value[first] == L'[');
}

// The variable as the process holds it (wide); empty when unset.
std::wstring variable() {
  const DWORD needed = GetEnvironmentVariableW(kVariable, nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(kVariable, value.data(), needed);
  value.resize(written < needed ? written : 0);
  return value;
}

// The reason a file cannot be read, in the words the C runtime uses.
std::string readError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return std::string("cannot read the file: ") + std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return std::string("cannot read the file: ") + std::strerror(EACCES);
    default:
      return "cannot read the file: Windows error " + std::to_string(error);
  }
}

void readFile(const std::wstring& path, DescriptionSource& source) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    source.error = readError(GetLastError());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    source.error = "not a regular file";
    return;
  }
  FileHandle file;
  file.handle = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) {
    source.error = readError(GetLastError());
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.handle, &info)) {
    source.error = "not a regular file";
    return;
  }
  const LONGLONG size = (LONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > kMaxDescriptionBytes) {
    source.error = "larger than " + std::to_string(kMaxDescriptionBytes) + " bytes";
    return;
  }
  std::string text(static_cast<size_t>(size), '\0');
  DWORD read = 0;
  if (size > 0 && !ReadFile(file.handle, text.data(), static_cast<DWORD>(size), &read, nullptr)) {
    source.error = readError(GetLastError());
    return;
  }
  text.resize(read);
  source.text = std::move(text);
  // A rewrite changes the write time or the file (a rename over it).
  source.key += std::to_string(info.ftLastWriteTime.dwHighDateTime) + "." +
                std::to_string(info.ftLastWriteTime.dwLowDateTime) + "/" +
                std::to_string(info.nFileIndexHigh) + "." + std::to_string(info.nFileIndexLow) +
                "\n";
}

}  // namespace

std::string describedFilePath() {
  const std::wstring value = variable();
  if (value.empty() || startsAsJson(value)) return {};
  return narrowUtf8(value);
}

DescriptionSource readDescriptionSource() {
  DescriptionSource source;
  const std::wstring value = variable();
  if (value.empty()) return source;
  if (startsAsJson(value)) {
    source.name = kDescriptionVariable;
    source.text = narrowUtf8(value);
    source.key = "inline\n" + source.text;
    return source;
  }
  source.name = narrowUtf8(value);
  source.key = "file\n" + source.name + "\n";
  readFile(value, source);
  source.key += source.error.empty() ? source.text : "error\n" + source.error;
  return source;
}

std::unique_ptr<DescriptionWatch> DescriptionWatch::start(const std::string&,
                                                          std::function<void()>) {
  return nullptr;
}

DescriptionWatch::~DescriptionWatch() = default;

HRESULT StreamHold::acquire(const std::string& key, std::unique_ptr<StreamHold>* hold) {
  *hold = std::make_unique<StreamHold>(key);
  return S_OK;
}

bool StreamHold::heldElsewhere(const std::string&) {
  return false;
}

StreamHold::~StreamHold() = default;

}  // namespace lumora::platform::vcam
