/*
 * Routes the client's sound cues to the audio module and passes the program's start, stop and
 * volume calls on to it. installSoundCueSink registers playCue, so a cue the client sends lands in
 * its switch. A cue is one general record whose kind decides which fields are read and what they
 * mean. State that spans cues, such as a swimmer's, is reached through the cue and not kept here.
 */
#include "app/audio_setup.h"

#include "app/frame_phases.h"
#include "audio/audio_device.h"
#include "audio/music.h"
#include "audio/sound_cues.h"
#include "client/sound_cues.h"

namespace app {
namespace {

void playCue(const client::SoundCue& c) {
  using K = client::SoundCueKind;
  // Narrowed before the kind is known; Hurt, Hit and Music read c.value itself, so block means
  // nothing for them.
  const auto block = static_cast<uint16_t>(c.value);
  switch (c.kind) {
    case K::Step: audio::playStepSound(block, c.gain, c.pan); break;
    case K::Break: audio::playBreakSound(block, c.gain, c.pan); break;
    case K::Place: audio::playPlaceSound(block, c.gain, c.pan); break;
    case K::FallDamage: audio::playFallDamageSound(c.gain, c.pan); break;
    case K::Hurt: audio::playHurtSound(c.value); break;
    case K::Hit: audio::playHitSound(c.value, c.gain, c.pan); break;
    case K::Kill: audio::playKillSound(); break;
    case K::Pickup: audio::playPickupSound(c.gain, c.pan); break;
    case K::Shatter: audio::playShatterCue(); break;
    case K::Wavedash: audio::playWavedashSound(c.gain, c.pan); break;
    case K::Splash: audio::playSplashSound(c.gain, c.pan); break;
    case K::BucketFill: audio::playBucketFillSound(block, c.gain, c.pan); break;
    case K::LavaPour: audio::playLavaPourSound(block, c.gain, c.pan); break;
    case K::Music: audio::playMusic(static_cast<uint8_t>(c.value)); break;
    case K::LocalDig: audio::playLocalDigSound(block, c.rate); break;
    case K::ResetLocalDig: audio::resetLocalDigSound(); break;
    case K::Dig:
      // Works on the timer the cue brings; without one the cue is dropped, and Eating treats a
      // missing lastCue likewise.
      if (c.timer) audio::playDigSound(*c.timer, block, c.rate, c.gain, c.pan);
      break;
    case K::LandingSplash: audio::playLandingSplash(static_cast<float>(c.seconds), c.gain, c.pan); break;
    case K::SwimSplash:
      if (c.swim) {
        // The audio module has its own SwimState type, so the fields are copied over, updated and
        // written back; without the write-back the next cue would start from the old state.
        audio::SwimState s{c.swim->inWater, c.swim->outTime, c.swim->sinceSplash};
        audio::updateSwimSplash(s, c.flag != 0, static_cast<float>(c.seconds), c.rate, c.gain, c.pan);
        *c.swim = {s.inWater, s.outTime, s.sinceSplash};
      }
      break;
    case K::LocalSwimSplash: audio::updateLocalSwimSplash(c.flag != 0, static_cast<float>(c.seconds), c.rate); break;
    case K::WaterAmbience:
      audio::updateWaterAmbience(c.flag != 0, c.levels[0], c.levels[1], c.levels[2], c.pan);
      break;
    case K::StopWaterAmbience: audio::stopWaterAmbience(); break;
    case K::WindLoop: audio::setWindLoop(c.flag != 0); break;
    case K::LocalEating: audio::updateLocalEatingSounds(c.flag != 0, c.seconds, c.rate); break;
    case K::ResetLocalEating: audio::resetLocalEating(); break;
    case K::Eating:
      if (c.lastCue) audio::updateEatingSounds(*c.lastCue, c.seconds, c.rate, c.gain, c.pan);
      break;
  }
}

}  // namespace

void installSoundCueSink() { client::setSoundCueSink(playCue); }

void initAudio() { audio::initAudio(); }
void shutdownAudio() { audio::shutdownAudio(); }
void setMasterVolume(float v) { audio::setMasterVolume(v); }
void setMusicVolume(float v) { audio::setMusicVolume(v); }
// Asks for the device on each call, so there is no flag here to keep in step.
bool audioRunning() { return audio::audioDevice() != 0; }

}  // namespace app
