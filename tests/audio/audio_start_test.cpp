// Start-up of the device and streams, each step's failure, and the two volumes.

#include <gtest/gtest.h>

#include <string>

#include "audio/audio_device.h"
#include "audio/effects_mixer.h"
#include "audio/music.h"
#include "audio/sound_cues.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using audiotest::AudioRun;

// Fails the nth call of one step (counting from 1).
audio::AudioFaultHook failAt(audio::AudioStep step, int nth) {
  // The count sits behind a shared pointer so that copies of the hook go on counting together.
  // Calls of other steps stop at the first comparison and are not counted: with CreateStream and
  // 2, the music stream opens and the effects stream fails. The count then runs past nth, so the
  // fault happens once.
  auto count = std::make_shared<int>(0);
  return [=](audio::AudioStep s) { return s == step && ++*count == nth; };
}

TEST(AudioStart, EveryStepFailsWithItsOwnLineAndLeavesTheClientSilent) {
  struct Case {
    audio::AudioStep step;
    int nth;
    const char* line;
    // What must still be up after the fault: an open device, a music stream and a loaded sound
    // bank. The bank is absent when the music stream fails, yet present when only the effects
    // stream does.
    bool device, music, bank;
  };
  const Case cases[] = {
      {audio::AudioStep::Subsystem, 1, "audio: no audio subsystem (injected fault), running silent", false, false, false},
      {audio::AudioStep::OpenDevice, 1, "audio: no output device (injected fault), running silent", false, false, false},
      {audio::AudioStep::CreateStream, 1, "audio: no music stream (injected fault), running silent", true, false, false},
      {audio::AudioStep::BindStream, 1, "audio: could not bind the music stream (injected fault), running silent", true, false, false},
      {audio::AudioStep::CreateStream, 2, "audio: no effects stream (injected fault), effects silent", true, true, true},
      {audio::AudioStep::BindStream, 2, "audio: could not bind the effects stream (injected fault), effects silent", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testsupport::LogCapture log;
    // The hook has to be in place before AudioRun, whose constructor runs the start-up. Its
    // destructor removes the hook, so each case begins with a fresh count.
    audio::setAudioFaultHook(failAt(c.step, c.nth));
    {
      AudioRun run;
      std::vector<std::string> audioLines;
      for (const auto& l : log.lines()) {
        if (l.rfind("audio:", 0) == 0) audioLines.push_back(l);
      }
      ASSERT_EQ(audioLines.size(), 1u);
      EXPECT_EQ(audioLines[0], c.line);
      EXPECT_EQ(audio::audioDevice() != 0, c.device);
      EXPECT_EQ(audio::musicStream() != nullptr, c.music);
      EXPECT_EQ(audio::effectsStream(), nullptr);
      // Sound 6 stands for the whole bank here: a nonzero slice count means it was loaded.
      EXPECT_EQ(audio::mixerState().sounds[6].count > 0, c.bank);
      // Every later call does nothing and nothing stops.
      audio::playSound(6, 1, 1, 1, 0);
      audio::playDigHitSound(3, 1, 0);
      audio::setAmbienceGain(27, 1, 1, 1, 0);
      // A length of zero marks a voice that is not playing. This holds even in the last two cases,
      // where the bank is loaded but there is no effects stream to play into.
      for (const audio::Voice& v : audio::mixerState().voices) EXPECT_EQ(v.length, 0u);
      EXPECT_EQ(audio::mixerState().loops[27].targetGain, 0.0f);
      EXPECT_EQ(audio::playMusic(0), c.music);
      audio::setMasterVolume(0.5f);
      EXPECT_EQ(audio::masterVolume(), 0.5f);
    }
  }
}

TEST(AudioStart, AnUnknownDriverRunsSilentWithSdlsOwnError) {
  testsupport::LogCapture log;
  AudioRun run("no-such-driver");
  ASSERT_EQ(log.lines().size(), 1u);
  // Only the two ends of the line are compared, because the text in the parentheses is SDL's own.
  EXPECT_EQ(log.lines()[0].rfind("audio: no audio subsystem (", 0), 0u);
  EXPECT_NE(log.lines()[0].find("), running silent"), std::string::npos);
  EXPECT_EQ(audio::audioDevice(), 0u);
  EXPECT_FALSE(audio::playMusic(1));
}

// Without a sound card SDL's ALSA driver finds no device, and ALSA's library would print
// its own lines on standard error; the player sees only the start-up's one line.
TEST(AudioStart, NoSoundCardIsOneLineAndNothingOnStandardError) {
  testsupport::LogCapture log;
  ::testing::internal::CaptureStderr();
  {
    AudioRun run("alsa");
    // The capture must be ended before the skip returns from the test, since googletest allows one
    // stderr capture at a time.
    if (audio::audioDevice() != 0) {
      ::testing::internal::GetCapturedStderr();
      GTEST_SKIP() << "this machine has a sound card";
    }
  }
  // Read after the run has gone out of scope, so anything printed during shutdown is caught too.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
  ASSERT_EQ(log.lines().size(), 1u);
  // The prefix fits both a missing subsystem and a missing device, as either may be the step that
  // fails.
  EXPECT_EQ(log.lines()[0].rfind("audio: no ", 0), 0u) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("running silent"), std::string::npos);
}

TEST(AudioStart, TheDummyDriverStartsEverythingWithoutALine) {
  testsupport::LogCapture log;
  AudioRun run;
  EXPECT_TRUE(log.lines().empty());
  EXPECT_NE(audio::audioDevice(), 0u);
  ASSERT_NE(audio::musicStream(), nullptr);
  ASSERT_NE(audio::effectsStream(), nullptr);
  EXPECT_EQ(audio::audioStreamRate(audio::musicStream()), 48000);
  EXPECT_EQ(audio::audioStreamRate(audio::effectsStream()), 44100);
  EXPECT_EQ(audio::audioStreamGain(audio::effectsStream()), 1.0f);
}

TEST(AudioVolumes, DeviceGainIsMasterSquaredAndMusicGainTwiceMusicSquared) {
  AudioRun run;
  struct Case {
    float master, music, storedMaster, storedMusic, deviceGain, musicGain;
  };
  // At 0.5 and 0.5 the device gets 0.5 * 0.5 = 0.25 and the music 2 * 0.25 = 0.5. The third case
  // shows the clamp: 1.5 is stored as 1 and -1 as 0.
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 2.0f},   {0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.5f},
      {1.5f, -1.0f, 1.0f, 0.0f, 1.0f, 0.0f},  {0.0f, 0.25f, 0.0f, 0.25f, 0.0f, 0.125f},
  };
  for (const Case& c : cases) {
    audio::setMasterVolume(c.master);
    audio::setMusicVolume(c.music);
    EXPECT_EQ(audio::masterVolume(), c.storedMaster);
    EXPECT_EQ(audio::musicVolume(), c.storedMusic);
    EXPECT_FLOAT_EQ(audio::audioDeviceGain(), c.deviceGain);
    EXPECT_FLOAT_EQ(audio::audioStreamGain(audio::musicStream()), c.musicGain);
  }
  // Either setter applies both gains.
  audio::setMusicVolume(1.0f);
  // A gain written straight to the device leaves the stored volume alone, so the next setter
  // overwrites it: 0.7 becomes 0.5 squared, 0.25.
  audio::setAudioDeviceGain(0.7f);
  audio::setMasterVolume(0.5f);
  EXPECT_FLOAT_EQ(audio::audioDeviceGain(), 0.25f);
  EXPECT_FLOAT_EQ(audio::audioStreamGain(audio::musicStream()), 2.0f);
}

TEST(AudioVolumes, AreStoredWithoutADeviceAndAppliedWhenOneOpens) {
  // No AudioRun exists yet, so these calls can only store their values; the start-up below has to
  // pick them up.
  audio::setMasterVolume(0.5f);
  audio::setMusicVolume(0.5f);
  EXPECT_EQ(audio::masterVolume(), 0.5f);
  AudioRun run;
  EXPECT_FLOAT_EQ(audio::audioDeviceGain(), 0.25f);
  EXPECT_FLOAT_EQ(audio::audioStreamGain(audio::musicStream()), 0.5f);
}

}  // namespace
