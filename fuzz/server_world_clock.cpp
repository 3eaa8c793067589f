// "world/time.dat" is read at every start: any bytes read without harm, and an angle
// read writes out as a file that reads back the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/world_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  float degrees = 0;
  if (!server::readWorldClockText(std::vector<uint8_t>(data, data + size), degrees)) return 0;
  if (!(degrees >= 0.0f && degrees < 360.0f)) std::abort();
  const std::string text = server::worldClockText(degrees);
  float again = -1;
  if (!server::readWorldClockText(std::vector<uint8_t>(text.begin(), text.end()), again)) std::abort();
  if (again < degrees - 0.001f || again > degrees + 0.001f) std::abort();
  return 0;
}
