// "YUY2, UYVY, ...": one text column of a table joined, which error messages
// give as the values they would have taken.
#pragma once

#include <string>

namespace lumora {

template <typename Rows, typename Row>
std::string joinedNames(const Rows& rows, const char* const Row::* column) {
  std::string joined;
  for (const Row& row : rows) {
    if (!joined.empty()) joined += ", ";
    joined += row.*column;
  }
  return joined;
}

}  // namespace lumora
