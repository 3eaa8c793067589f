// Music: start, the piece sizes of the decode, the end of a track, and the requests that
// are dropped.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "audio/audio_device.h"
#include "audio/mp3_decoder.h"
#include "audio/music.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using audiotest::AudioRun;

std::vector<uint8_t> track(const char* file) { return testsupport::fileBytes(audiotest::assetDir() / "sounds" / file); }

void feed(int bytes) {
  audio::AudioStream* s = audio::musicStream();
  audio::lockAudioStream(s);
  audio::feedMusic(s, bytes);
  audio::unlockAudioStream(s);
}

TEST(Music, TwentyThousandBytesOfAStereoTrackAreDecodedInPiecesOf1152Frames) {
  AudioRun run;
  ASSERT_TRUE(audio::startMusic(track("song1.mp3")));
  ASSERT_EQ(audio::audioStreamChannels(audio::musicStream()), 2);
  std::vector<int> pieces;
  audio::setMp3ReadObserverForTests([&](int frames) { pieces.push_back(frames); });
  feed(20000);
  audio::setMp3ReadObserverForTests({});
  EXPECT_EQ(pieces, (std::vector<int>{1152, 1152, 196}));  // 2,500 frames
  EXPECT_TRUE(audio::isMusicPlaying());
}

TEST(Music, TheStreamTakesTheTracksOwnFormat) {
  AudioRun run;
  const std::vector<uint8_t> bytes = track("field.mp3");
  audio::Mp3Decoder* d = audio::openMp3(bytes.data(), bytes.size());
  ASSERT_NE(d, nullptr);
  const int rate = audio::mp3Rate(d), channels = audio::mp3Channels(d);
  audio::closeMp3(d);
  ASSERT_TRUE(audio::startMusic(bytes));
  EXPECT_EQ(audio::audioStreamRate(audio::musicStream()), rate);
  EXPECT_EQ(audio::audioStreamChannels(audio::musicStream()), channels);
}

TEST(Music, ATrackThatEndsFlushesWhatItPutAndClearsThePlayingFlag) {
  AudioRun run;
  ASSERT_TRUE(audio::playMusic(3));
  EXPECT_FALSE(audio::playMusic(1));  // dropped while the first plays
  EXPECT_FALSE(audio::startMusic(track("field.mp3")));
  int rounds = 0;
  while (audio::isMusicPlaying() && rounds < 10000) {
    feed(65536);
    audiotest::drainStream(audio::musicStream());
    ++rounds;
  }
  EXPECT_FALSE(audio::isMusicPlaying());
  EXPECT_TRUE(audio::isMusicLoaded());
  EXPECT_GT(rounds, 10);  // seconds of audio, not a decoder that gave up at once
  // After the end the next request starts its track.
  EXPECT_TRUE(audio::playMusic(1));
}

TEST(Music, TheLastPiecesOfATrackReachTheDeviceThroughTheFlush) {
  AudioRun run;
  ASSERT_TRUE(audio::playMusic(0));
  size_t frames = 0;
  while (audio::isMusicPlaying()) {
    feed(1 << 20);
    frames += audiotest::drainStream(audio::musicStream()).size() / 2;
  }
  // Decoded without the flush, the resampler would keep its last frames back; with it the
  // whole track comes out at the device rate.
  const std::vector<uint8_t> bytes = track("song1.mp3");
  audio::Mp3Decoder* d = audio::openMp3(bytes.data(), bytes.size());
  size_t trackFrames = 0;
  std::vector<int16_t> buf(2304);
  for (int n; (n = audio::readMp3FramesS16(d, buf.data(), 2304 / audio::mp3Channels(d))) > 0;) trackFrames += size_t(n);
  const int rate = audio::mp3Rate(d);
  audio::closeMp3(d);
  const double want = double(trackFrames) * 44100.0 / rate;
  EXPECT_NEAR(double(frames), want, 64.0);
}

TEST(Music, StopClearsTheStreamAndAllowsTheNextTrack) {
  AudioRun run;
  ASSERT_TRUE(audio::playMusic(2));
  feed(8000);
  audio::stopMusic();
  EXPECT_FALSE(audio::isMusicPlaying());
  EXPECT_EQ(audio::audioStreamAvailable(audio::musicStream()), 0);
  feed(8000);  // a stopped track feeds nothing
  EXPECT_EQ(audio::audioStreamAvailable(audio::musicStream()), 0);
  EXPECT_TRUE(audio::playMusic(0));
}

TEST(Music, BadRequestsFailWithTheirLines) {
  AudioRun run;
  testsupport::LogCapture log;
  EXPECT_FALSE(audio::playMusic(4));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(audio::startMusic({1, 2, 3, 4, 5}));
  EXPECT_FALSE(audio::isMusicPlaying());
  testsupport::TempWorkDir dir;
  EXPECT_FALSE(audio::playMusic(0));
  EXPECT_TRUE(log.contains("music: could not read sounds/song1.mp3"));
  testsupport::putFileBytes("sounds/field.mp3", std::vector<uint8_t>(5000, 0x55));
  EXPECT_FALSE(audio::playMusic(1));
  EXPECT_TRUE(log.contains("music: sounds/field.mp3 did not start"));
  // A failed start leaves nothing playing; a good one still starts.
  EXPECT_TRUE(audio::startMusic(track("newend.mp3")));
}

TEST(Music, WithoutAMusicStreamNothingIsRead) {
  testsupport::LogCapture log;
  EXPECT_EQ(audio::musicStream(), nullptr);
  EXPECT_FALSE(audio::playMusic(0));
  EXPECT_FALSE(audio::startMusic(track("song1.mp3")));
  EXPECT_FALSE(audio::isMusicPlaying());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
