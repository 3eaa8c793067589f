/*
 * Synthesises sound effects, ambient loops and music from seeded noise and sine waves, then
 * encodes them as Ogg Vorbis or MP3. makeSounds groups the sound table's rows by file name, so one
 * file is rendered once with the slices of all its sounds. Looping files go through makeLoop and
 * loopSignal, the others through makeOneShot, which mixes one addEvent per distinct slice; music
 * goes from musicTrack to encodeMp3. Seeds come from file names, slice order and track numbers,
 * never from shared state, so splitting the files between two threads cannot change the output.
 */
#include "tools/assets/sounds.h"

#include "audio/music_tracks.h"
#include "audio/sound_table.h"
#include "tools/assets/ktx_writer.h"
#include "tools/assets/procedural.h"

#include <lame/lame.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tools {
namespace {

// Sections: filters; one-shot voices; loops; music; encoders; the file list.

constexpr float kPi = 3.14159265f;
constexpr int R = kSoundRate;

// ---- filters ----

struct OnePole {
    // z is the last low-pass output. low() and high() both advance it, so one filter object should
    // serve only one of them per sample.
    float a, z = 0;
    // A positive cutoff puts a between 0 and 1; a cutoff of R / 10 gives 1 - exp(-0.628), about
    // 0.47, so each sample closes 47% of the gap to the input.
    explicit OnePole(float cutoff) : a(1 - std::exp(-2 * kPi * cutoff / R)) {}
    float low(float x) { return z += a * (x - z); }
    float high(float x) { return x - low(x); }
};

// Resonant band-pass (state-variable form).
struct Band {
    float f, q, lo = 0, bp = 0;
    // Capping freq at R / 6 holds f at 2 * sin(pi / 6) = 1 or below, because this filter form
    // blows up when f gets large. A higher res means less damping, so a longer ring.
    Band(float freq, float res) : f(2 * std::sin(kPi * std::min(freq, R / 6.0f) / R)), q(1 / res) {}
    // The order matters: lo takes the previous sample's bp, hi takes the new lo, and only then
    // does bp move on.
    float run(float x) {
        lo += f * bp;
        float hi = x - lo - q * bp;
        bp += f * hi;
        return bp;
    }
};

// ---- one-shot voices, by material ----

enum class Kind { Dirt, Wood, Stone, Grass, Leaf, Sand, Pop, Whoosh, Hurt, Hit, Thud, Death, Eat, Lava, Splash, Flint };

// Adds one event of `kind` filling [start, end) seconds of `out`, seeded by its index.
void addEvent(std::vector<float>& out, Kind kind, float start, float end, uint32_t seed) {
    // Only the end is clamped to the buffer, so start must not be negative. A slice that is empty
    // or lies past the end adds nothing, which also keeps len above zero for the division below.
    int a = static_cast<int>(start * R), b = std::min(static_cast<int>(out.size()), static_cast<int>(end * R));
    if (b <= a) return;
    Rng rng(seed);
    float len = static_cast<float>(b - a) / R;
    // Shifts most of the material filters by up to 15% either way, so slices of one file sound
    // related but not identical.
    float bright = rng.range(0.85f, 1.15f);
    // These settings stay in force for the kinds that the switch leaves to its default: Hurt, Hit
    // and Thud use this low-pass, Lava uses body, and Whoosh retunes body as it runs.
    OnePole lp(1000), hp(200);
    Band body(200, 4), body2(600, 3);
    float phase = 0;
    switch (kind) {
        case Kind::Dirt: lp = OnePole(900 * bright); hp = OnePole(60); break;
        case Kind::Wood: body = Band(180 * bright, 9); body2 = Band(520 * bright, 6); lp = OnePole(2500); break;
        case Kind::Stone: body = Band(1400 * bright, 5); body2 = Band(3200 * bright, 4); lp = OnePole(6000); hp = OnePole(400); break;
        case Kind::Grass: lp = OnePole(4200 * bright); hp = OnePole(900); break;
        case Kind::Leaf: lp = OnePole(6500 * bright); hp = OnePole(1800); break;
        case Kind::Sand: lp = OnePole(3000 * bright); hp = OnePole(700); break;
        case Kind::Eat: lp = OnePole(3500); hp = OnePole(500); break;
        case Kind::Splash: lp = OnePole(2400); hp = OnePole(150); break;
        case Kind::Flint: lp = OnePole(9000); hp = OnePole(2500); break;
        default: break;
    }
    for (int i = a; i < b; ++i) {
        // t is seconds since the event began and drives the decays; u runs from 0 to just under 1
        // over the slice, so a factor of (1 - u) reaches silence at the slice's end whatever its
        // length.
        float t = static_cast<float>(i - a) / R, u = t / len;
        float noise = rng.range(-1, 1);
        // A 4 ms ramp from zero, which avoids a click on the first sample.
        float attack = std::min(1.0f, t / 0.004f);
        float v = 0;
        switch (kind) {
            case Kind::Dirt: case Kind::Sand: {
                // After 0.1 s the exponential alone leaves about 17% for Dirt and 30% for Sand, so
                // sand trails off more slowly.
                float env = attack * std::exp(-t * (kind == Kind::Dirt ? 18.0f : 12.0f)) * (1 - u);
                // About one sample in fifty gets a random spike. It is added after the filters, so
                // it stays sharp.
                float grit = rng.unit() < 0.02f ? rng.range(-1, 1) : 0;
                v = hp.high(lp.low(noise)) * 1.6f * env + grit * 0.3f * env;
                break;
            }
            case Kind::Wood: {
                float env = attack * std::exp(-t * 22.0f) * (1 - u);
                v = (body.run(noise) * 3.0f + body2.run(noise) * 1.5f + lp.low(noise) * 0.2f) * env;
                break;
            }
            case Kind::Stone: {
                float env = attack * std::exp(-t * 30.0f) * (1 - u);
                v = (body.run(noise) * 1.8f + body2.run(noise) * 1.2f + hp.high(noise) * 0.3f) * env;
                break;
            }
            case Kind::Grass: case Kind::Leaf: {
                // The half sine starts and ends at zero, so these kinds need no attack ramp.
                float env = std::sin(kPi * u) * std::exp(-t * 6.0f);
                float crackle = rng.unit() < (kind == Kind::Leaf ? 0.06f : 0.03f) ? 1.0f : 0.35f;
                v = hp.high(lp.low(noise)) * env * crackle * 1.8f;
                break;
            }
            case Kind::Pop: {
                float f = 420 + 900 * u;
                // The pitch glides from 420 to 1320 Hz, so phase is summed sample by sample.
                // Computing sin(2 * pi * f * t) with a changing f would bend the pitch wrongly.
                phase += 2 * kPi * f / R;
                v = std::sin(phase) * attack * std::exp(-t * 14.0f) * (1 - u) * 0.7f;
                break;
            }
            case Kind::Whoosh: {
                // This temporary filter only supplies a coefficient. Copying f alone into body
                // keeps its lo and bp, so the sweep from 300 to 2800 Hz and back runs without
                // breaks; body also keeps its own damping.
                Band sweep(300 + 2500 * std::sin(kPi * u), 2);
                body.f = sweep.f;
                v = body.run(noise) * std::sin(kPi * u) * 0.9f;
                break;
            }
            case Kind::Hurt: {
                float f = 260 - 120 * u;
                phase += 2 * kPi * f / R;
                v = (std::sin(phase) + 0.4f * std::sin(2 * phase) + 0.3f * lp.low(noise)) * attack * std::exp(-t * 5.0f) * (1 - u) * 0.5f;
                break;
            }
            case Kind::Hit: case Kind::Thud: {
                float f = kind == Kind::Hit ? 160.0f : 90.0f;
                // The pitch falls to half over the event: 160 to 80 Hz for Hit, 90 to 45 Hz for
                // Thud.
                phase += 2 * kPi * f * (1 - 0.5f * u) / R;
                v = (std::sin(phase) * 0.8f + lp.low(noise) * 0.8f) * attack * std::exp(-t * (kind == Kind::Hit ? 16.0f : 9.0f)) * (1 - u);
                break;
            }
            case Kind::Death: {
                float f = 330 * std::pow(0.35f, u);
                phase += 2 * kPi * f / R;
                // The second tone runs at 1.5 times the phase, so phase must not be wrapped at 2 *
                // pi: each wrap would make this tone jump by half a cycle.
                v = (std::sin(phase) + 0.5f * std::sin(1.5f * phase)) * attack * (1 - u) * 0.35f;
                break;
            }
            case Kind::Eat: {
                // The noise is loud for the first 30 ms of every 90 ms and drops to a fifth in
                // between, which gives separate bites.
                float bite = std::fmod(t, 0.09f) < 0.03f ? 1.0f : 0.2f;
                v = hp.high(lp.low(noise)) * bite * std::sin(kPi * u) * 1.4f;
                break;
            }
            case Kind::Lava: {
                float f = 70 + 40 * std::sin(2 * kPi * 6 * t);
                phase += 2 * kPi * f / R;
                // A rare impulse, scaled by 8 below, makes the 200 Hz band ring like a bursting
                // bubble.
                float bubble = rng.unit() < 0.002f ? 1.0f : 0.0f;
                v = (std::sin(phase) * 0.6f + body.run(noise + bubble * 8) * 0.8f) * std::sin(kPi * u) * 0.6f;
                break;
            }
            case Kind::Splash: {
                float env = attack * std::exp(-t * 4.0f) * (1 - u);
                // As with Whoosh, only the coefficient is taken over and lp keeps its state, while
                // the cutoff falls from 2400 towards 720 Hz.
                OnePole sweep(2400 * (1 - 0.7f * u));
                lp.a = sweep.a;
                v = hp.high(lp.low(noise)) * env * 1.3f;
                break;
            }
            case Kind::Flint: {
                float env = attack * std::exp(-t * 10.0f) * (1 - u);
                float spark = rng.unit() < 0.01f ? rng.range(-1, 1) * 2 : 0;
                v = (hp.high(lp.low(noise)) * 0.8f + spark) * env;
                break;
            }
        }
        // Adds rather than assigns, so overlapping slices mix; makeOneShot limits the sum
        // afterwards.
        out[i] += v * 0.5f;
    }
}

// The first match wins, so the order is part of the rule: "player_outbound_damage.ogg" must be
// tested before the general "outbound", or it would become a Hit. A name that matches nothing gets
// Dirt.
Kind kindOfFile(const std::string& f) {
    auto has = [&](const char* s) { return f.find(s) != std::string::npos; };
    if (has("pickup")) return Kind::Pop;
    if (has("wavedash")) return Kind::Whoosh;
    if (has("inbound")) return Kind::Hurt;
    if (has("fall")) return Kind::Thud;
    if (f == "player_outbound_damage.ogg") return Kind::Death;
    if (has("outbound")) return Kind::Hit;
    if (has("eating")) return Kind::Eat;
    if (has("lava")) return Kind::Lava;
    if (has("swimming")) return Kind::Splash;
    if (has("flint")) return Kind::Flint;
    if (has("wood")) return Kind::Wood;
    if (has("stone")) return Kind::Stone;
    if (has("grass")) return Kind::Grass;
    if (has("leaf")) return Kind::Leaf;
    if (has("sand")) return Kind::Sand;
    return Kind::Dirt;
}

// ---- loops ----

// A loop of n frames per channel that continues into itself: filters run around the loop
// twice so their state at the end is the state at the start, and every modulation makes a
// whole number of cycles.
std::vector<float> loopSignal(const std::string& file, int frames, int channels, int head) {
    // Interleaved samples: head lead-in frames, then the loop body. With head 100 and frames 1000
    // the body fills 100 to 1099, and the lead-in copies 1000 to 1099, so head must not exceed
    // frames.
    std::vector<float> out(static_cast<size_t>(frames + head) * channels);
    uint32_t seed = nameSeed(file.c_str());
    for (int ch = 0; ch < channels; ++ch) {
        // Each channel gets its own noise, which makes a stereo loop sound wide.
        Rng rng(seed + ch * 7919);
        std::vector<float> white(frames);
        for (float& w : white) w = rng.range(-1, 1);
        OnePole lp(file == "under_water.ogg" ? 300.0f : file == "wind_sound.ogg" ? 700.0f : 2200.0f);
        OnePole lp2(file == "ocean.ogg" ? 900.0f : 5000.0f), hp(file == "running_water.ogg" ? 400.0f : 40.0f);
        Band gurgle(900, 6);
        std::vector<float> shaped(frames);
        // The first pass only settles the filters; the second overwrites its values in shaped, so
        // sample 0 follows on from the last sample.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < frames; ++i) {
                float x = white[i];
                float y = hp.high(lp2.low(lp.low(x)));
                if (file == "running_water.ogg") y = y * 0.6f + gurgle.run(x) * 0.5f;
                shaped[i] = y;
            }
        const float T = static_cast<float>(frames);
        for (int i = 0; i < frames; ++i) {
            float t = i / T;
            // The cycle counts per loop (3, 7, 4, 5, 9) must stay whole numbers, or the volume
            // would jump at the seam. Adding ch shifts the swell between the channels.
            float mod;
            if (file == "wind_sound.ogg") mod = 0.55f + 0.3f * std::sin(2 * kPi * 3 * t + ch) + 0.15f * std::sin(2 * kPi * 7 * t);
            else if (file == "ocean.ogg") mod = 0.35f + 0.65f * std::pow(0.5f + 0.5f * std::sin(2 * kPi * 4 * t + ch * 0.8f), 2.0f);
            else if (file == "under_water.ogg") mod = 0.8f + 0.2f * std::sin(2 * kPi * 5 * t);
            else mod = 0.75f + 0.25f * std::sin(2 * kPi * 9 * t + ch);
            float gain = file == "under_water.ogg" ? 6.0f : file == "wind_sound.ogg" ? 3.5f : 2.0f;
            out[static_cast<size_t>(head + i) * channels + ch] = std::tanh(shaped[i] * mod * gain) * 0.5f;
        }
        // The lead-in before the loop start is the loop's own end, so the file also plays
        // through from its first frame.
        for (int i = 0; i < head; ++i) out[static_cast<size_t>(i) * channels + ch] = out[static_cast<size_t>(frames + i) * channels + ch];
    }
    return out;
}

// ---- music: short pieces of plucked chords and a melody ----

std::vector<float> musicTrack(int track, int& frames) {
    // Chord roots in semitones above base, one row per track and one entry per bar, repeating
    // after four bars. A track number must be 0 to 3, so a fifth music file needs a fifth row.
    static const int roots[4][4] = {{0, 5, 7, 3}, {0, 9, 5, 7}, {0, 8, 3, 10}, {0, 7, 9, 5}};
    const float bpm = 84.0f + 10 * track, beat = 60.0f / bpm;
    const int bars = 8;
    // Track 0 at 84 beats per minute lasts 32 * 60 / 84 = 22.9 s, plus one spare second in which a
    // last melody note can ring past the final bar.
    frames = static_cast<int>(bars * 4 * beat * R) + R;
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    Rng rng(0x5EED + track);
    const float base = 146.83f * std::pow(2.0f, (track * 2) / 12.0f);
    const int scale[7] = {0, 2, 3, 5, 7, 8, 10};
    // Mixes one note into both channels; pan 0 is fully left and 1 fully right. The envelope rises
    // in 10 ms, decays exponentially and is faded over the last 50 ms, so cutting a note off does
    // not click.
    auto note = [&](float start, float dur, float freq, float amp, float pan, float decay) {
        int a = static_cast<int>(start * R), b = std::min(frames, static_cast<int>((start + dur) * R));
        for (int i = a; i < b; ++i) {
            float t = static_cast<float>(i - a) / R;
            float env = std::min(1.0f, t / 0.01f) * std::exp(-t * decay) * std::min(1.0f, (b - i) / (0.05f * R));
            float v = (std::sin(2 * kPi * freq * t) + 0.3f * std::sin(4 * kPi * freq * t) + 0.1f * std::sin(6 * kPi * freq * t)) * env * amp;
            out[static_cast<size_t>(i) * 2] += v * (1 - pan);
            out[static_cast<size_t>(i) * 2 + 1] += v * pan;
        }
    };
    for (int bar = 0; bar < bars; ++bar) {
        float t0 = bar * 4 * beat;
        int root = roots[track][bar % 4];
        // A minor triad an octave below the melody's register, its three notes spread slightly
        // from left to centre.
        for (int k : {0, 3, 7}) note(t0, 4 * beat, base * std::pow(2.0f, (root + k) / 12.0f) / 2, 0.08f, 0.35f + 0.1f * k / 7, 0.7f);
        for (int s = 0; s < 8; ++s) {
            // A quarter of the half-beat slots stay silent. All draws share one generator, so
            // adding or removing one changes the rest of the melody.
            if (rng.unit() < 0.25f) continue;
            int degree = static_cast<int>(rng.next() % 7);
            // With root 5 and degree 4 the offset is 5 + 7 = 12 semitones, one octave above base.
            float f = base * std::pow(2.0f, (root + scale[degree]) / 12.0f);
            note(t0 + s * beat / 2, beat * (rng.unit() < 0.3f ? 1.0f : 0.5f), f, 0.12f, 0.65f, 3.0f);
        }
    }
    return out;
}

// ---- encoders ----

std::vector<uint8_t> encodeVorbis(const std::vector<float>& pcm, int channels, float quality, int serial) {
    std::vector<uint8_t> bytes;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // An empty result means failure, and the callers test for it.
    if (vorbis_encode_init_vbr(&vi, channels, R, quality) != 0) {
        vorbis_info_clear(&vi);
        return bytes;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "quarvel-make-assets");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    ogg_page og;
    ogg_packet op;
    // The page points into memory owned by the stream, so its bytes are copied before the next
    // libogg call reuses them.
    auto putPage = [&]() {
        bytes.insert(bytes.end(), og.header, og.header + og.header_len);
        bytes.insert(bytes.end(), og.body, og.body + og.body_len);
    };
    ogg_packet h0, h1, h2;
    // The three header packets must come before any audio, and flushing them makes the audio start
    // on a fresh page, as Ogg Vorbis requires.
    vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
    ogg_stream_packetin(&os, &h0);
    ogg_stream_packetin(&os, &h1);
    ogg_stream_packetin(&os, &h2);
    while (ogg_stream_flush(&os, &og)) putPage();
    const size_t frames = pcm.size() / channels;
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        // Once the input is used up n is 0, and announcing zero samples tells the encoder to
        // finish and mark its last packet as the end of the stream.
        size_t n = std::min<size_t>(4096, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) buf[c][i] = pcm[(done + i) * channels + c];
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) {
                    putPage();
                    if (ogg_page_eos(&og)) eos = true;
                }
            }
        }
        // If no end page came out after the final blocks, writes what is left and stops; otherwise
        // the outer loop would not end.
        if (n == 0 && !eos) {
            while (ogg_stream_flush(&os, &og)) putPage();
            eos = true;
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return bytes;
}

std::vector<uint8_t> encodeMp3(const std::vector<float>& stereo, int frames) {
    std::vector<uint8_t> bytes;
    lame_global_flags* gf = lame_init();
    if (!gf) return bytes;
    lame_set_in_samplerate(gf, R);
    lame_set_out_samplerate(gf, R);
    lame_set_num_channels(gf, 2);
    lame_set_brate(gf, 128);
    lame_set_quality(gf, 5);
    // The tag would reserve a first frame that has to be filled in after encoding, which is not
    // done here.
    lame_set_bWriteVbrTag(gf, 0);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return bytes;
    }
    std::vector<float> left(frames), right(frames);
    for (int i = 0; i < frames; ++i) {
        left[i] = stereo[static_cast<size_t>(i) * 2];
        right[i] = stereo[static_cast<size_t>(i) * 2 + 1];
    }
    // LAME's worst-case size: 1.25 bytes per frame plus 7200, so 1,000,000 frames need 1,257,200
    // bytes.
    std::vector<unsigned char> buf(static_cast<size_t>(1.25 * frames + 7200));
    int n = lame_encode_buffer_ieee_float(gf, left.data(), right.data(), frames, buf.data(), static_cast<int>(buf.size()));
    if (n > 0) bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
    // LAME holds back samples until it has whole frames; without the flush the end of the track
    // would be lost.
    n = lame_encode_flush(gf, buf.data(), static_cast<int>(buf.size()));
    if (n > 0) bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
    lame_close(gf);
    return bytes;
}

// ---- the file list ----

struct FilePlan {
    std::vector<audio::SoundSliceTime> slices;  // every slice any sound takes from the file
    // Each flag is set if any sound using the file sets it. stream matters only to loops, where it
    // selects stereo.
    bool loop = false, stream = false;
};

bool makeOneShot(const std::string& dir, const std::string& file, const FilePlan& plan) {
    float end = 0;
    for (const auto& s : plan.slices) end = std::max(end, s.end);
    std::vector<float> pcm(static_cast<size_t>((end + 0.25f) * R), 0.0f);
    Kind kind = kindOfFile(file);
    uint32_t seed = nameSeed(file.c_str());
    // Several sounds may share a slice; rendering it twice would lay a second, differently seeded
    // event over the first.
    std::set<std::pair<float, float>> seen;
    int k = 0;
    for (const auto& s : plan.slices) {
        if (!seen.insert({s.start, s.end}).second) continue;
        // Each slice holds one whole event, starting a hair after its start.
        addEvent(pcm, kind, s.start + 0.002f, s.end - 0.002f, seed + 31 * k++);
    }
    // Squeezes the mix smoothly into -1 to 1, however many events overlap.
    for (float& v : pcm) v = std::tanh(v * 1.2f);
    std::vector<uint8_t> ogg = encodeVorbis(pcm, 1, 0.3f, static_cast<int>(seed & 0x7FFFFFFF));
    return !ogg.empty() && writeFile(dir + file, ogg);
}

bool makeLoop(const std::string& dir, const std::string& file, const FilePlan& plan) {
    // Loops are short: the bank and the streams play them from the start slice to the
    // file's end when the file is shorter than the table's span.
    const int channels = plan.stream ? 2 : 1;
    // The lead-in lasts until the first slice's start, so a looping file needs at least one slice
    // in the table.
    const int head = static_cast<int>(plan.slices[0].start * R);
    const int frames = 8 * R;
    std::vector<float> pcm = loopSignal(file, frames, channels, head);
    std::vector<uint8_t> ogg = encodeVorbis(pcm, channels, 0.2f, static_cast<int>(nameSeed(file.c_str()) & 0x7FFFFFFF));
    return !ogg.empty() && writeFile(dir + file, ogg);
}

}  // namespace

bool makeSounds(const std::string& outDir) {
    const std::string dir = outDir + "/sounds/";
    std::map<std::string, FilePlan> plans;
    for (const auto& def : audio::soundTable()) {
        FilePlan& p = plans[def.file];
        for (int i = 0; i < audio::sliceCount(def); ++i) p.slices.push_back(def.slices[i]);
        p.loop = p.loop || def.loop;
        p.stream = p.stream || def.stream;
    }
    // Two workers share the files; each file depends only on its own name and slices.
    std::vector<std::pair<std::string, FilePlan>> list(plans.begin(), plans.end());
    // Takes every second file from first on. The result is combined after each call, so one
    // failure does not stop the files that follow.
    auto work = [&](size_t first) {
        bool ok = true;
        for (size_t i = first; i < list.size(); i += 2)
            ok = (list[i].second.loop ? makeLoop(dir, list[i].first, list[i].second) : makeOneShot(dir, list[i].first, list[i].second)) && ok;
        return ok;
    };
    // Runs the odd entries while this thread does the even ones and then the music. Both only read
    // list, which must outlive the worker.
    auto other = std::async(std::launch::async, work, size_t{1});
    bool ok = work(0);
    for (size_t t = 0; t < audio::kMusicTrackFiles.size(); ++t) {
        int frames = 0;
        std::vector<float> pcm = musicTrack(static_cast<int>(t), frames);
        std::vector<uint8_t> mp3 = encodeMp3(pcm, frames);
        ok = !mp3.empty() && writeFile(dir + audio::kMusicTrackFiles[t], mp3) && ok;
    }
    // get() comes first so that the worker is waited for and its result read even when ok is
    // already false.
    ok = other.get() && ok;
    return ok;
}

}  // namespace tools
