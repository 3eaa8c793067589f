// The sound files as the sound bank and the music player decode them.

#include "audio/music_tracks.h"
#include "audio/sound_table.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/asset_dir.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>
#include <mpg123.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using assettest::assetDir;
using testsupport::fileBytes;

// An empty mono means the decode failed; the tests assert against that before measuring.
struct Pcm {
    int rate = 0, channels = 0;
    std::vector<float> mono;  // channels averaged, as the bank does
};

Pcm decodeOgg(const std::string& file) {
    Pcm out;
    auto bytes = fileBytes(assetDir() / "sounds" / file);
    short* data = nullptr;
    // frames counts samples per channel, so data holds frames * channels interleaved shorts, in a
    // buffer the library allocates and the caller frees.
    int frames = stb_vorbis_decode_memory(bytes.data(), static_cast<int>(bytes.size()), &out.channels, &out.rate, &data);
    if (frames <= 0 || !data) return out;
    out.mono.resize(frames);
    for (int i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < out.channels; ++c) sum += data[i * out.channels + c] / 32768.0f;
        out.mono[i] = sum / out.channels;
    }
    std::free(data);
    return out;
}

// Root mean square over the half-open range from a to b. An empty range gives 0 instead of
// dividing by zero, so a minimum-level check on it fails. The caller keeps b within s.
double rms(const std::vector<float>& s, size_t a, size_t b) {
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += s[i] * s[i];
    return b > a ? std::sqrt(sum / (b - a)) : 0;
}

TEST(AssetSounds, EverySoundDecodesAtTheRateAndChannelsTheBankTakes) {
    for (const auto& def : audio::soundTable()) {
        SCOPED_TRACE(def.file);
        Pcm p = decodeOgg(def.file);
        ASSERT_FALSE(p.mono.empty());
        EXPECT_EQ(p.rate, 44100);  // streamed loops cannot be resampled; one-shots need not be
        EXPECT_TRUE(p.channels == 1 || p.channels == 2);
        EXPECT_GT(rms(p.mono, 0, p.mono.size()), 0.005);
    }
}

// Every slice a sound plays holds its own event: the file is long enough and nothing is
// silent where a slice begins.
TEST(AssetSounds, EverySliceHoldsSound) {
    std::map<std::string, Pcm> cache;
    for (const auto& def : audio::soundTable()) {
        if (def.loop) continue;
        SCOPED_TRACE(def.file);
        Pcm& p = cache.try_emplace(def.file, decodeOgg(def.file)).first->second;
        ASSERT_FALSE(p.mono.empty());
        for (int i = 0; i < audio::sliceCount(def); ++i) {
            // Slice times are in seconds: a start of 0.5 is frame 22050.
            size_t first = static_cast<size_t>(def.slices[i].start * 44100.0f), last = static_cast<size_t>(def.slices[i].end * 44100.0f);
            ASSERT_LE(last, p.mono.size()) << "slice " << i << " runs past the end";
            // Measures the first 4410 frames, a tenth of a second, or the whole slice if shorter,
            // so a loud remainder cannot hide a silent start.
            EXPECT_GT(rms(p.mono, first, std::min(last, first + 4410)), 0.01) << "slice " << i;
        }
    }
}

// Loops continue into themselves: the step from the last frame back to the loop start is no
// larger than the steps inside, and the level on both sides of the seam matches.
TEST(AssetSounds, LoopsHaveNoClickAtTheSeam) {
    int loops = 0;
    for (const auto& def : audio::soundTable()) {
        if (!def.loop) continue;
        ++loops;
        SCOPED_TRACE(def.file);
        Pcm p = decodeOgg(def.file);
        ASSERT_GT(p.mono.size(), 88200u);
        // Clamping lets a loop's stated end lie past the file; the seam is then at the last
        // decoded frame.
        size_t start = std::min(p.mono.size(), static_cast<size_t>(def.slices[0].start * 44100.0f));
        size_t end = std::min(p.mono.size(), static_cast<size_t>(def.slices[0].end * 44100.0f));
        ASSERT_LT(start + 1, end);
        float inside = 0;
        // The largest step between neighbouring frames is the yardstick, so a rough loop may jump
        // further at the seam than a smooth one.
        for (size_t i = start + 1; i < end; ++i) inside = std::max(inside, std::fabs(p.mono[i] - p.mono[i - 1]));
        EXPECT_LE(std::fabs(p.mono[start] - p.mono[end - 1]), inside);
        double before = rms(p.mono, end - 4410, end), after = rms(p.mono, start, start + 4410);
        // The two checks together bound the ratio both ways: with before at 0.10, after has to lie
        // between 0.0625 and 0.16.
        EXPECT_LT(before, after * 1.6);
        EXPECT_LT(after, before * 1.6);
    }
    // Without this count, a table with no loops would pass with nothing checked.
    EXPECT_EQ(loops, 4);
}

TEST(AssetSounds, MusicTracksDecodeAsMp3) {
    ASSERT_EQ(mpg123_init(), MPG123_OK);
    for (const char* file : audio::kMusicTrackFiles) {
        SCOPED_TRACE(file);
        auto bytes = fileBytes(assetDir() / "sounds" / file);
        ASSERT_FALSE(bytes.empty());
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        ASSERT_EQ(mpg123_open_feed(h), MPG123_OK);
        std::vector<unsigned char> out(1 << 16);
        size_t got = 0;
        std::vector<short> pcm;
        // The whole file is fed here; the calls in the loop pass no input and drain decoded audio,
        // at most 65536 bytes at a time, until the decoder asks for more.
        int rc = mpg123_decode(h, bytes.data(), bytes.size(), out.data(), out.size(), &got);
        long rate = 0;
        int channels = 0, encoding = 0;
        while (rc != MPG123_ERR && rc != MPG123_NEED_MORE) {
            // This status announces the format and is not an end, so the loop goes on. Without the
            // query, rate and channels would stay 0.
            if (rc == MPG123_NEW_FORMAT) mpg123_getformat(h, &rate, &channels, &encoding);
            const short* s = reinterpret_cast<const short*>(out.data());
            pcm.insert(pcm.end(), s, s + got / 2);
            rc = mpg123_decode(h, nullptr, 0, out.data(), out.size(), &got);
        }
        const short* s = reinterpret_cast<const short*>(out.data());
        // The call that ends the loop can also have produced audio, so its bytes are added here.
        pcm.insert(pcm.end(), s, s + got / 2);
        mpg123_delete(h);
        EXPECT_EQ(rate, 44100);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(encoding, MPG123_ENC_SIGNED_16);
        ASSERT_GT(channels, 0);
        // pcm interleaves the channels: 2646000 samples over 2 channels are 1323000 frames, or 30
        // seconds.
        double seconds = static_cast<double>(pcm.size()) / channels / 44100;
        EXPECT_GT(seconds, 10);
        EXPECT_LT(seconds, 60);  // short, so the build stays quick
        double sum = 0;
        for (short v : pcm) sum += static_cast<double>(v) * v;
        EXPECT_GT(std::sqrt(sum / pcm.size()) / 32768, 0.01);
    }
    mpg123_exit();
}

}  // namespace
