#pragma once
// The world's time of day, an angle in degrees (the sun rises at 104 and sets at 292),
// advancing a full turn every twenty minutes while the server runs. It is saved in
// "world/time.dat" with every autosave and at the stop, and the next start continues
// from there; a new world starts in the morning.
//
// The file is one line of text, "time_of_day <degrees>", written whole by the crash-safe
// write. A file that does not read (damaged, edited badly) is logged and the day starts
// in the morning; it is replaced at the next save.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace server {

inline constexpr float kMorningDegrees = 120.0f;
inline constexpr float kWorldDayDegreesPerSecond = 360.0f / 1200.0f;

// From the start of the server: reads the file and starts the clock. Safe to call again
// (a restart in the same process).
void startWorldClock(const std::filesystem::path& file);
// The time of day now, in [0, 360); from any thread.
float worldTimeOfDay();
// Writes the time of day now into the file of startWorldClock; false (logged) when the
// write fails.
bool saveWorldClock();

// The file's content for an angle, and the angle of a file's content (false when the
// bytes are not a line of the form above with a finite angle in [0, 360)).
std::string worldClockText(float degrees);
bool readWorldClockText(const std::vector<uint8_t>& bytes, float& degrees);

}  // namespace server
