// Where the virtual cameras are described: the environment variable
// LUMORA_VIRTUAL_CAMERAS holds either the JSON text itself (when it starts
// with '{' or '[') or the path of a file that holds it. Read afresh on every
// call, on the listing thread.
#pragma once

#include <string>

namespace lumora::platform::vcam {

constexpr const char* kDescriptionVariable = "LUMORA_VIRTUAL_CAMERAS";

struct DescriptionSource {
  // The file's path, or the variable's name for inline text; empty when the
  // variable is unset or empty (no virtual cameras).
  std::string name;
  std::string text;
  std::string error;  // set when the file could not be read
  // Equal keys mean an unchanged description. A file counts as changed when
  // it is rewritten, even with the same text, so that rewriting it re-arms
  // its faults.
  std::string key;
};

DescriptionSource readDescriptionSource();

// The path of the file that describes the cameras now; empty when the
// variable is unset, empty or holds the JSON text itself.
std::string describedFilePath();

}  // namespace lumora::platform::vcam
