// The client's cues reach the audio cues through the sink the program installs.

#include <gtest/gtest.h>

#include <vector>

#include "app/audio_setup.h"
#include "audio/sound_cues.h"
#include "client/sound_cues.h"

namespace {

TEST(AudioSetup, TheClientsCuesReachTheAudioCues) {
  std::vector<audio::CueSound> sounds;
  audio::resetCuesForTests();
  audio::setCueObserverForTests([&](const audio::CueSound& s) { sounds.push_back(s); }, {});
  app::installSoundCueSink();
  client::playBreakSound(199, 1.0f, 0.0f);  // a sapling: its break sound and its extra sound
  client::playHurtSound(5, 0.3f, 0.0f);      // heavy, and not positional
  float timer = 0;
  client::playDigSound(timer, 1, 1.0f / 30, 1.0f, 0.0f);
  client::setSoundCueSink({});
  audio::setCueObserverForTests({}, {});
  ASSERT_EQ(sounds.size(), 4u);
  EXPECT_EQ(sounds[0].id, 15);
  EXPECT_EQ(sounds[1].id, 12);
  EXPECT_EQ(sounds[2].id, 22);
  EXPECT_FLOAT_EQ(sounds[2].left, 0.5f);
  EXPECT_EQ(sounds[3].id, 8);
  EXPECT_GT(timer, 0.2f);  // the caller's cadence timer was advanced
}

}  // namespace
