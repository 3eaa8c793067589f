// Cues and music requests from a logic thread while the main thread starts and stops
// audio and the device thread mixes: every call finds a whole stream or none.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "audio/audio_device.h"
#include "audio/effects_mixer.h"
#include "audio/music.h"
#include "audio/sound_cues.h"
#include "tests/audio/audio_fixture.h"

namespace {

TEST(AudioThreads, CuesAndMusicRunThroughStartUpShutdownAndTheDeviceThread) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(audiotest::assetDir());
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread logic([&] {
    bool wind = false;
    while (!stop.load()) {
      audio::playDigHitSound(3, 1, 0);
      audio::playStepSound(1, 0.5f, 0.3f);
      audio::setWindLoop(wind = !wind);
      audio::updateWaterAmbience(false, 0.4f, float(rounds.load() % 50), 2, 0.5f);
      if (!audio::isMusicPlaying()) audio::playMusic(uint8_t(rounds.load() % 4));
      if (rounds.load() % 7 == 0) audio::stopMusic();
      rounds.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < 3; ++i) {
    audio::initAudio();
    audio::setMasterVolume(0.8f);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    audio::shutdownAudio();
  }
  stop.store(true);
  logic.join();
  EXPECT_GT(rounds.load(), 10);
  audio::clearMixer();
  audio::resetCuesForTests();
  audio::setMasterVolume(1.0f);
  std::filesystem::current_path(previous);
}

}  // namespace
