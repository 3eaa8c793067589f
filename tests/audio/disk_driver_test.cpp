// The whole device path heard through SDL's "disk" driver, which writes the device's mix
// (float stereo, 44,100 Hz) to a file in real time.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/music.h"
#include "audio/sound_cues.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

struct Heard {
  size_t frames = 0;
  float peak = 0;
  double rms = 0;
};

// The file is raw 4-byte floats, two to a frame; bytes short of a whole float at the end are
// dropped. An empty file gives zeros throughout.
Heard listen(const std::filesystem::path& file) {
  const std::vector<uint8_t> bytes = testsupport::fileBytes(file);
  std::vector<float> s(bytes.size() / 4);
  std::memcpy(s.data(), bytes.data(), s.size() * 4);
  Heard h;
  h.frames = s.size() / 2;
  double sum = 0;
  for (float v : s) {
    h.peak = std::max(h.peak, std::fabs(v));
    sum += double(v) * v;
  }
  h.rms = s.empty() ? 0 : std::sqrt(sum / double(s.size()));
  return h;
}

class DiskDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from writing to one file.
    file_ = std::filesystem::temp_directory_path() / ("quarvel_audio_" + std::to_string(getpid()) + ".raw");
    // Must be set before a test opens the device, which is why it is done here and not after
    // AudioRun.
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SDL_DISKAUDIOFILE");
    std::filesystem::remove(file_);
  }
  std::filesystem::path file_;
};

TEST_F(DiskDriver, TheDigCueComesOutOfTheDeviceAudibleAndUnclipped) {
  {
    // Not paused, so the device thread does the mixing. The inner scope closes the device before
    // the file is read.
    audiotest::AudioRun run("disk", false);
    ASSERT_NE(audio::effectsStream(), nullptr);
    for (int i = 0; i < 4; ++i) {
      audio::playDigHitSound(3, 1, 0);  // dirt
      std::this_thread::sleep_for(std::chrono::milliseconds(267));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const Heard h = listen(file_);
  // The sleeps add up to about 1.37 s, or some 60,000 frames; asking for half a second's worth
  // leaves room for a slow machine.
  EXPECT_GT(h.frames, 44100u / 2);
  EXPECT_GT(h.peak, 0.05f);
  EXPECT_LT(h.peak, 1.0f);
  // Loose: on a loaded machine the file holds more silence around the cues.
  EXPECT_GT(h.rms, 0.001);
}

TEST_F(DiskDriver, AMusicTrackComesOutAtFullVolumesWithoutClipping) {
  {
    audiotest::AudioRun run("disk", false);
    ASSERT_TRUE(audio::playMusic(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  const Heard h = listen(file_);
  EXPECT_GT(h.frames, 44100u);
  EXPECT_GT(h.peak, 0.05f);
  EXPECT_LT(h.peak, 1.0f);
  EXPECT_GT(h.rms, 0.01);
}

TEST_F(DiskDriver, NothingPlayedIsSilence) {
  {
    audiotest::AudioRun run("disk", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const Heard h = listen(file_);
  // An empty file would also have a peak of 0, so this shows that the device really ran.
  EXPECT_GT(h.frames, 0u);
  EXPECT_EQ(h.peak, 0.0f);
}

}  // namespace
