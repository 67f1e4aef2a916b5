// One camera control as a read reports it.
#pragma once

#include <cstdint>

struct UVCProp {
  int32_t id = 0;
  int32_t min = 0;
  int32_t max = 0;
  int32_t cur = 0;
  int32_t step = 0;
  int32_t default_val = 0;
  int32_t automan = 0;  // 1 = automatic, 2 = manual
};
