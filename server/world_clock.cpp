/*
 * Keeps the time of day as a start angle plus the steady time elapsed since, so nothing has to
 * tick: a reading is worked out when asked for. Starting takes the angle from the file, and saving
 * writes a reading back in the text form the reader accepts. One mutex guards path, start angle
 * and start time as a set; file access happens outside it.
 */
#include "server/world_clock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/clock.h"
#include "core/file_ops.h"
#include "core/log.h"

namespace server {
namespace {

constexpr const char* kKey = "time_of_day ";
constexpr size_t kMaxFileBytes = 64;

std::mutex g_mutex;
std::filesystem::path g_file;
double g_startDegrees = kMorningDegrees;
int64_t g_startNs = 0;

// fmod keeps the sign, so -30 comes out as 330. A tiny negative such as -1e-20 becomes exactly 360
// after the addition, which the last line turns into 0.
double wrapped(double d) {
  d = std::fmod(d, 360.0);
  if (d < 0) d += 360.0;
  return d >= 360.0 ? 0.0 : d;
}

}  // namespace

std::string worldClockText(float degrees) {
  double d = std::isfinite(degrees) ? wrapped(degrees) : double(kMorningDegrees);
  if (d >= 359.99995) d = 0.0;  // would print as 360, which does not read back
  char line[48];
  std::snprintf(line, sizeof line, "%s%.4f\n", kKey, d);
  return line;
}

bool readWorldClockText(const std::vector<uint8_t>& bytes, float& degrees) {
  const size_t keyLength = std::strlen(kKey);
  if (bytes.size() <= keyLength || bytes.size() > kMaxFileBytes) return false;
  if (std::memcmp(bytes.data(), kKey, keyLength) != 0) return false;
  // The number alone, then at most one line end.
  std::string number(bytes.begin() + long(keyLength), bytes.end());
  if (!number.empty() && number.back() == '\n') number.pop_back();
  if (!number.empty() && number.back() == '\r') number.pop_back();
  if (number.empty() || number.size() > 24) return false;
  // strtod would also take signs, exponents and "inf", so only digits and dots get through to it;
  // "1.2.3" then fails the end check.
  for (char c : number)
    if (!(c >= '0' && c <= '9') && c != '.') return false;
  char* end = nullptr;
  const double d = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(d) || d < 0.0 || d >= 360.0) return false;
  degrees = float(d);
  // A double just below 360 can round up to 360.0f, so the range is tested again after narrowing.
  return degrees < 360.0f;
}

void startWorldClock(const std::filesystem::path& file) {
  float degrees = kMorningDegrees;
  std::vector<uint8_t> bytes;
  const core::ReadFileStatus status = core::readWholeFile(file, bytes);
  if (status == core::ReadFileStatus::Read) {
    if (!readWorldClockText(bytes, degrees)) {
      core::logLine("server: %s does not read; the day starts in the morning", file.c_str());
      // The reader may have stored an angle before returning false.
      degrees = kMorningDegrees;
    }
  } else if (status == core::ReadFileStatus::Error) {
    core::logLine("server: %s cannot be read; the day starts in the morning", file.c_str());
  }
  std::lock_guard lock(g_mutex);
  g_file = file;
  g_startDegrees = degrees;
  g_startNs = core::steadyNowNs();
}

float worldTimeOfDay() {
  std::lock_guard lock(g_mutex);
  const double s = double(core::steadyNowNs() - g_startNs) / 1e9;
  return float(wrapped(g_startDegrees + s * double(kWorldDayDegreesPerSecond)));
}

bool saveWorldClock() {
  // Read before the lock below, because worldTimeOfDay takes the same non-recursive mutex.
  const float degrees = worldTimeOfDay();
  std::filesystem::path file;
  {
    std::lock_guard lock(g_mutex);
    file = g_file;
  }
  if (file.empty()) return false;
  const std::string text = worldClockText(degrees);
  if (core::writeFileAtomic(file, std::vector<uint8_t>(text.begin(), text.end()), false)) return true;
  core::logLine("server: the time of day could not be saved to %s", file.c_str());
  return false;
}

}  // namespace server
