/*
 * Paints the texture layers in code and writes them, with mip chains, as KTX files. makeTextures
 * walks the layer table: paintLayer picks a painter by file stem, toBytes cuts alpha to on or off,
 * bc1Chain halves and compresses the levels, and encodeKtx and writeFile store the result. Random
 * choices come from seeds, mostly hashed from the stem, so the same stem gives the same picture
 * again. The decoded top level of each layer is kept as well, for the review sheet, the terrain
 * section and the caller. Sky, lava heat, normal maps and a red TGA have makers of their own.
 */
#include "tools/assets/textures.h"

#include "scene/block_texture_layers.h"
#include "tools/assets/atlas.h"
#include "tools/assets/block_compress.h"
#include "tools/assets/item_sprites.h"
#include "tools/assets/ktx_writer.h"
#include "tools/assets/procedural.h"
#include "tools/assets/sprites.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tools {
namespace {

// Many painters below use fixed texel positions that fit a side of 64, such as the centre 31.5,
// sprite cells of 16 × 4 texels and atlas cells of 16. Changing the layer size means revisiting
// those numbers.
constexpr int S = kLayerSize;

// Sections: picture helpers; surfaces; sprites; skins; dispatch by file stem; files.

// ---- picture helpers ----

struct Image {
    // The pixel array is sized for S × S when the image is made. Changing w or h afterwards does
    // not resize it.
    int w = S, h = S;
    std::vector<Rgba> px = std::vector<Rgba>(static_cast<size_t>(S) * S);
    // Coordinates wrap at the borders, so a painter may run past an edge and continue on the
    // opposite side: x = 65 lands on x = 1. Code that must not wrap has to test the range itself,
    // as the outline in sprite() does.
    Rgba& at(int x, int y) { return px[static_cast<size_t>(wrapMod(y, h)) * w + wrapMod(x, w)]; }
};

// Takes the texel's centre, not its corner: for 64 texels, x = 0 gives 0.0078 and x = 63 gives
// 0.992. The result stays strictly inside 0..1, which Cells::query relies on.
float U(int x) { return (x + 0.5f) / S; }

// Replaces every pixel with f(x, y), row by row. The old pixel is not passed in, so painters that
// modify an existing picture loop over at() instead.
template <class F>
void each(Image& img, F f) {
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) img.px[static_cast<size_t>(y) * img.w + x] = f(x, y);
}

// Tiling Worley cells: distance to the nearest and second nearest of n jittered points.
struct Cells {
    // Point positions in 0..1 of the tile, px and py in step. They are drawn in pairs from one
    // seeded generator, so the same n and seed give the same layout.
    std::vector<float> px, py;
    Cells(int n, uint32_t seed) {
        Rng rng(seed);
        for (int i = 0; i < n; ++i) { px.push_back(rng.unit()); py.push_back(rng.unit()); }
    }
    // nearest index, d1, d2 (wrapping distances)
    void query(float u, float v, int& id, float& d1, float& d2) const {
        // These start values are larger than any distance in the tile, so the first point always
        // replaces d1. With a single point d2 would stay at 1e9.
        d1 = d2 = 1e9f;
        id = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            // Expects u and v in 0..1. Each axis takes the shorter way round the tile: points at
            // 0.05 and 0.95 are 0.9 apart directly but 0.1 across the border. This makes the cells
            // join up when the texture repeats.
            float dx = std::fabs(u - px[i]), dy = std::fabs(v - py[i]);
            dx = std::min(dx, 1 - dx);
            dy = std::min(dy, 1 - dy);
            float d = std::sqrt(dx * dx + dy * dy);
            // The old nearest becomes the second nearest before it is overwritten. Callers use d2
            // - d1, which falls to 0 on the border between two cells, to draw joints and veins.
            if (d < d1) { d2 = d1; d1 = d; id = static_cast<int>(i); }
            else if (d < d2) d2 = d;
        }
    }
};

// Only multiplies the colour by k. The randomness comes from the caller, which works its noise
// into k first.
Rgba jitter(const Rgba& c, float k) { return scale(c, k); }

// ---- surfaces ----

Image stone(uint32_t seed, uint32_t base = 0x7D7D7D, float contrast = 1) {
    Image img;
    each(img, [&](int x, int y) {
        // Four octaves of tiling noise give the broad mottling. The contrast factor scales only
        // this part, so the specks and cracks below keep their strength on low-contrast stone.
        float n = tileFbm(U(x), U(y), 4, 4, seed);
        float k = 0.78f + 0.42f * n * contrast;
        float speck = hashUnit(x, y, seed ^ 0x51);
        // The hash is taken per texel, so about 5 % of the texels become dark specks and about 3.5
        // % light ones.
        if (speck < 0.05f) k *= 0.78f;
        else if (speck > 0.965f) k *= 1.18f;
        // Cracks follow the line where a coarse noise passes through 0.5. The narrow limit of
        // 0.018 keeps only a thin contour of that line.
        float crack = std::fabs(tileNoise(U(x), U(y), 6, seed ^ 0x77) - 0.5f);
        if (crack < 0.018f) k *= 0.8f;
        return jitter(rgbHex(base), k);
    });
    return img;
}

Image cobble(uint32_t seed, uint32_t base = 0x7A7A7A) {
    Image img;
    // One jittered point per stone: 14 stones fill the tile.
    Cells cells(14, seed);
    each(img, [&](int x, int y) {
        int id;
        float d1, d2;
        cells.query(U(x), U(y), id, d1, d2);
        float edge = d2 - d1;
        // Hashing the cell's index rather than the texel gives the whole stone one tone, between
        // 0.75 and 1.10.
        float tone = 0.75f + 0.35f * hashUnit(id, 0, seed);
        float n = tileFbm(U(x), U(y), 8, 3, seed ^ 9);
        float k = tone * (0.85f + 0.3f * n);
        // Joints darken towards the cell border: the factor is 0.45 where d2 equals d1 and rises
        // to 0.95 at a difference of 0.035.
        if (edge < 0.035f) k *= 0.45f + 0.5f * (edge / 0.035f);
        // a lit upper edge on each stone
        return jitter(rgbHex(base), k);
    });
    return img;
}

Image dirt(uint32_t seed, uint32_t base = 0x7B5533) {
    Image img;
    each(img, [&](int x, int y) {
        float n = tileFbm(U(x), U(y), 4, 4, seed);
        float k = 0.8f + 0.4f * n;
        float p = hashUnit(x, y, seed ^ 0x33);
        // The specks below reuse k, so they follow the same light and dark patches as the earth
        // around them.
        Rgba c = jitter(rgbHex(base), k);
        if (p < 0.04f) c = jitter(rgbHex(0x5A3C22), k);
        else if (p > 0.97f) c = jitter(rgbHex(0x9A7A58), k);
        return c;
    });
    return img;
}

Rgba grassColour(float u, float v, uint32_t seed, int period) {
    float n = tileFbm(u, v, period, 4, seed);
    // A second, very coarse noise moves the hue between two greens, independently of the
    // brightness noise, so patches differ in colour and not just in shade. The top and side
    // painters share this function and so the same range of greens.
    float hue = tileNoise(u, v, 2, seed ^ 0x1234);
    Rgba a = rgbHex(0x4E8A2E), b = rgbHex(0x6EA23A);
    return scale(mix(a, b, hue), 0.78f + 0.4f * n);
}

Image grassTop(uint32_t seed, int period) {
    Image img;
    each(img, [&](int x, int y) {
        Rgba c = grassColour(U(x), U(y), seed, period);
        // Single texels stand for blades: about 10 % are darkened and 7 % lightened.
        float blade = hashUnit(x, y, seed ^ 0x99);
        if (blade < 0.1f) c = scale(c, 0.8f);
        else if (blade > 0.93f) c = scale(c, 1.15f);
        return c;
    });
    return img;
}

Image grassSide(uint32_t seed, bool straight) {
    // Starts from a full dirt picture and paints grass over its upper rows. The changed seed keeps
    // the dirt noise from repeating the grass noise.
    Image img = dirt(seed ^ 0xABCD);
    for (int x = 0; x < S; ++x) {
        // The straight edge is 9 or 10 texels deep and changes at most every 4 columns, because x
        // / 4 is hashed. The ragged edge starts at 7 and adds up to about 14 more from a smooth
        // noise plus a jump per column.
        int depth = straight ? 9 + static_cast<int>(hashUnit(x / 4, 0, seed) * 2)
                             : 7 + static_cast<int>(tileFbm(U(x), 0.5f, 8, 2, seed) * 10 + hashUnit(x, 1, seed) * 4);
        for (int y = 0; y < depth && y < S; ++y) {
            Rgba c = grassColour(U(x), U(y), seed, 8);
            // The lowest grass row is darkened here and the first dirt row under it after the
            // loop, which gives the fringe a soft shadow.
            if (y == depth - 1) c = scale(c, 0.72f);
            img.at(x, y) = c;
        }
        img.at(x, depth) = scale(img.at(x, depth), 0.8f);
    }
    return img;
}

Image gravel(uint32_t seed) {
    Image img;
    Cells cells(40, seed);
    const uint32_t tones[4] = {0x8A8580, 0x6E6A66, 0x9C948A, 0x5F5955};
    each(img, [&](int x, int y) {
        int id;
        float d1, d2;
        cells.query(U(x), U(y), id, d1, d2);
        // The mask 3 picks one of the four tones by cell index, so the mask and the table size
        // must change together.
        Rgba c = rgbHex(tones[hash3(id, 1, seed) & 3]);
        // Texels close to a pebble's point are raised by 0.12 as a highlight. The per-texel grain
        // adds at most 0.15.
        float k = 0.85f + 0.3f * hashUnit(x, y, seed) * 0.5f + (d1 < 0.03f ? 0.12f : 0.0f);
        if (d2 - d1 < 0.018f) k *= 0.55f;
        return jitter(c, k);
    });
    return img;
}

Image bark(uint32_t seed) {
    Image img;
    each(img, [&](int x, int y) {
        // Scaling y by a quarter stretches the noise along the trunk, so the streaks run upright.
        float n = tileFbm(U(x), U(y) * 0.25f, 8, 3, seed);
        // The value is 0 where the noise passes through 0.5 and grows to either side. Keeping only
        // values under 0.22 leaves narrow dark grooves.
        float groove = std::fabs(tileNoise(U(x), U(y) * 0.5f, 12, seed ^ 5) - 0.5f) * 2;
        float k = 0.7f + 0.45f * n;
        if (groove < 0.22f) k *= 0.62f;
        return jitter(rgbHex(0x6B4A2C), k);
    });
    return img;
}

Image logEnd(uint32_t seed) {
    Image img;
    each(img, [&](int x, int y) {
        float dx = U(x) - 0.5f, dy = U(y) - 0.5f;
        // The noise added to the radius makes the rings wobble instead of being perfect circles.
        float r = std::sqrt(dx * dx + dy * dy) + 0.03f * tileNoise(U(x), U(y), 4, seed);
        // The larger of the two axis distances gives a square rim. Above 0.44 it covers the outer
        // four texels: x = 3 is 0.445 from the centre, x = 4 is 0.430.
        float edge = std::max(std::fabs(dx), std::fabs(dy));
        if (edge > 0.44f) return jitter(rgbHex(0x5E4027), 0.8f + 0.3f * hashUnit(x, y, seed));
        // One ring takes 2π / 70 = 0.09 of the picture, or a little under 6 texels.
        float ring = 0.5f + 0.5f * std::cos(r * 70.0f);
        Rgba c = mix(rgbHex(0xDCBC7C), rgbHex(0xA88050), ring * 0.7f);
        return jitter(c, 0.92f + 0.12f * hashUnit(x, y, seed ^ 3));
    });
    return img;
}

Image planks(uint32_t seed, uint32_t base = 0xB08A58, int boards = 4) {
    Image img;
    // Boards lie across the picture, 16 texels high with the default of 4 boards and 8 with 8. The
    // board count should divide S, or a cut-off extra board appears at the bottom.
    int bh = S / boards;
    each(img, [&](int x, int y) {
        int board = y / bh;
        int joint = static_cast<int>(hash3(board, 0, seed) % S);
        float tone = 0.85f + 0.25f * hashUnit(board, 7, seed);
        // Scaling x by an eighth draws the grain out along the board, and mixing the board number
        // into the seed gives each board its own grain.
        float grain = tileNoise(U(x) * 0.125f, U(y), 16, seed ^ board);
        float k = tone * (0.85f + 0.25f * grain);
        // The last row of a board is a dark seam and its first row a light edge, so neighbouring
        // boards read as separate pieces.
        if (y % bh == bh - 1) k *= 0.55f;
        else if (y % bh == 0) k *= 1.08f;
        // Each board has one upright joint at a hashed column. Odd boards shift theirs by half the
        // width: a hashed column of 50 becomes (50 + 32) % 64 = 18.
        if (x == joint && board % 2 == 0) k *= 0.6f;
        if (x == (joint + S / 2) % S && board % 2 == 1) k *= 0.6f;
        return jitter(rgbHex(base), k);
    });
    return img;
}

Image leaves(uint32_t seed, uint32_t base, bool holes) {
    Image img;
    each(img, [&](int x, int y) {
        float n = tileFbm(U(x), U(y), 8, 3, seed);
        float cluster = tileNoise(U(x), U(y), 16, seed ^ 0x55);
        Rgba c = jitter(rgbHex(base), 0.65f + 0.6f * n);
        if (cluster > 0.7f) c = scale(c, 1.12f);
        // Holes between leaf clumps, larger than a texel so they read at a distance.
        float gap = tileNoise(U(x), U(y), 12, seed ^ 0x3131);
        // Holes come from two sources: dips of a smooth noise below 0.3, and about 6 % of the 3 ×
        // 3 texel squares. Dips from 0.3 up to 0.36 stay opaque but darker, which shades the rim
        // of a hole. Without holes everything below 0.36 is just darkened.
        if (holes && (gap < 0.3f || hashUnit(x / 3, y / 3, seed) < 0.06f)) c.a = 0;
        else if (gap < 0.36f) c = scale(c, 0.7f);
        return c;
    });
    return img;
}

Image ore(uint32_t seed, uint32_t fleck, uint32_t base = 0x7D7D7D) {
    // The host stone uses a changed seed so that its pattern is not tied to the placing of the
    // veins.
    Image img = stone(seed ^ 0x1111, base);
    Rng rng(seed);
    // The texture spans 2 × 2 blocks: a few clear veins per block face.
    int clusters = 11;
    // The generator is read in the order x, y, radius for every cluster, so adding or reordering
    // calls moves all later veins.
    for (int i = 0; i < clusters; ++i) {
        float cx = rng.range(0, S), cy = rng.range(0, S), r = rng.range(3.5f, 6.0f);
        for (int y = static_cast<int>(cy - r - 1); y <= cy + r + 1; ++y)
            for (int x = static_cast<int>(cx - r - 1); x <= cx + r + 1; ++x) {
                // The hashed term only adds to the distance, by up to 1.5, so it roughens the
                // outline inwards and never past r. The loop bounds of r + 1 are therefore wide
                // enough.
                float d = std::hypot(x - cx, y - cy) + 1.5f * hashUnit(x, y, seed + i);
                if (d > r) continue;
                Rgba c = rgbHex(fleck);
                // The fleck is brightest in the middle. With r = 5, a texel at d = 2 gets 0.75 +
                // 0.4 × 0.6 = 0.99.
                float k = 0.75f + 0.4f * (1 - d / r);
                if (hashUnit(x, y, seed ^ 0x7) > 0.85f) k = 1.35f;
                Rgba out = jitter(c, k);
                // The outermost 0.8 of a vein does not show the fleck colour but darkens what is
                // already there, as a shadow line. With r = 5 that is everything from d = 4.2 to
                // 5.
                if (d > r - 0.8f) out = scale(img.at(x, y), 0.55f);
                // Veins crossing a border continue on the opposite side, because at() wraps. x and
                // y may be negative here.
                img.at(x, y) = out;
            }
    }
    return img;
}

Image metalSurface(uint32_t seed, uint32_t base, bool panel) {
    Image img;
    Rgba c = rgbHex(base);
    each(img, [&](int x, int y) {
        // Strong stretching along x turns the noise into long horizontal brush marks.
        float brushed = tileNoise(U(x) * 0.0625f, U(y), 32, seed);
        float k = 0.88f + 0.2f * brushed + 0.06f * hashUnit(x, y, seed);
        if (panel) {
            // The distance to the nearest border, 0 on the outermost texel. The same expression
            // serves the frames in glass() and direca().
            int e = std::min(std::min(x, y), std::min(S - 1 - x, S - 1 - y));
            // A bevel lit from the top left. The condition x + y < S splits the shared corners
            // along the diagonal: texel (1, 62) is light, (1, 63) is dark.
            if (e < 3) k *= (x < 3 || y < 3) && x + y < S ? 1.25f : 0.7f;
            // A rivet near each corner: the texel is measured against the rivet of its own
            // quadrant, centred 6 texels in from the borders. A bright head of radius 1.2 sits in
            // a dark ring out to 2.2.
            int cx = x < S / 2 ? 6 : S - 7, cy = y < S / 2 ? 6 : S - 7;
            float d = std::hypot(x - cx, y - cy);
            if (d < 2.2f) k *= d < 1.2f ? 1.3f : 0.7f;
        } else {
            // Without the panel there is a single bright horizontal stripe, between 0.29 and 0.41
            // of the height.
            float band = std::fabs(U(y) - 0.35f);
            if (band < 0.06f) k *= 1.25f;
        }
        return jitter(c, k);
    });
    return img;
}

Image bricks(uint32_t seed, uint32_t brick, uint32_t mortar, int rows = 4) {
    Image img;
    int bh = S / rows, bw = S / 2;
    each(img, [&](int x, int y) {
        int row = y / bh;
        // Odd rows move by half a brick, 16 texels, and wrap. The column is taken from the wrapped
        // position, so a brick cut by the border has the same tone on both sides.
        int xs = (x + (row % 2) * bw / 2) % S;
        int col = xs / bw;
        // Mortar is one texel wide, on the top row and the left column of each brick.
        if (y % bh == 0 || xs % bw == 0) return jitter(rgbHex(mortar), 0.9f + 0.2f * hashUnit(x, y, seed));
        float tone = 0.82f + 0.3f * hashUnit(row, col, seed);
        float n = tileFbm(U(x), U(y), 8, 2, seed ^ 4);
        return jitter(rgbHex(brick), tone * (0.85f + 0.3f * n));
    });
    return img;
}

Image wool(uint32_t seed, uint32_t base) {
    Image img;
    each(img, [&](int x, int y) {
        float n = tileFbm(U(x), U(y), 8, 3, seed);
        // A checker of 2 × 2 texel squares, 5 % apart in brightness, hints at a weave. The same
        // painter serves other plain surfaces and the fallback for unknown stems.
        float weave = ((x / 2 + y / 2) % 2) ? 1.0f : 0.95f;
        return jitter(rgbHex(base), (0.82f + 0.22f * n) * weave * (0.96f + 0.06f * hashUnit(x, y, seed)));
    });
    return img;
}

Image glass(uint32_t seed, bool frame = true) {
    Image img;
    each(img, [&](int x, int y) {
        // The frame is 3 texels wide with a darker outermost texel. tankPiece() switches it off
        // and draws its own iron frame.
        int e = std::min(std::min(x, y), std::min(S - 1 - x, S - 1 - y));
        if (frame && e < 3) return jitter(rgbHex(0xDDE9EE), e == 0 ? 0.8f : 1.0f);
        // Reflections are opaque diagonal lines where x + y is 10, 11 or 14 within each 48, kept
        // to the middle columns. The rest of the pane is fully clear.
        int d = (x + y) % 48;
        if ((d == 10 || d == 11 || d == 14) && x > 8 && x < 40) return rgbHex(0xF4FAFF);
        (void)seed;
        return Rgba{0, 0, 0, 0};
    });
    return img;
}

Image tilled(uint32_t seed, bool dry) {
    Image img = dirt(seed, dry ? 0x8A6440 : 0x5C3D22);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            // Four furrows, one per 16 rows: two dark rows for the groove, then two light ones for
            // the ridge beside it.
            int f = y % 16;
            if (f < 2) img.at(x, y) = scale(img.at(x, y), 0.6f);
            else if (f < 4) img.at(x, y) = scale(img.at(x, y), 1.15f);
        }
    return img;
}

// Lava tank pieces: an iron frame on every edge that does not join a neighbour.
Image tankPiece(uint32_t seed, int openEdges, float fill) {
    // openEdges is a bit mask of the sides that get a frame: 1 top, 2 right, 4 bottom, 8 left.
    // fill is the filled share of the height, from 0 to 1.
    Image img = glass(seed, false);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            // Lava fills from the bottom up: a fill of 3/8 covers the lowest 24 of 64 rows.
            if (fill > 0 && y >= S - static_cast<int>(fill * S)) {
                float n = tileFbm(U(x), U(y), 8, 2, seed);
                img.at(x, y) = mix(rgbHex(0xD8461A), rgbHex(0xFFB030), n);
            }
            // Drawn after the lava so that the iron stays visible in front of it.
            bool frame = ((openEdges & 1) && y < 4) || ((openEdges & 2) && x >= S - 4) || ((openEdges & 4) && y >= S - 4) ||
                         ((openEdges & 8) && x < 4);
            if (frame) img.at(x, y) = jitter(rgbHex(0x4A4E55), 0.85f + 0.3f * hashUnit(x, y, seed));
        }
    return img;
}

Image tnt(uint32_t seed, bool dense) {
    Image img;
    each(img, [&](int x, int y) {
        float n = hashUnit(x, y, seed);
        if (y >= 22 && y < 42) {
            // A dark T repeats every 20 columns on the pale band: a bar 12 texels wide in the top
            // three rows and a stem 4 texels wide centred below it.
            bool letter = (y >= 26 && y < 38) && ((x % 20 >= 4 && x % 20 < 8) || ((y < 29) && x % 20 < 12));
            return letter ? rgbHex(0x202020) : jitter(rgbHex(0xE8E2D0), 0.95f + 0.05f * n);
        }
        Rgba c = rgbHex(dense ? 0x7A1A14 : 0xC8321E);
        if (x % 8 == 0) c = scale(c, 0.7f);
        return jitter(c, 0.9f + 0.15f * n);
    });
    return img;
}

Image fortified(uint32_t seed, const Image& baseImg) {
    // Works on a copy of the finished base picture and overwrites only the iron bands: both
    // diagonals and a border 3 texels wide.
    Image img = baseImg;
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            bool band = std::abs(x - y) < 3 || std::abs(x + y - (S - 1)) < 3 || x < 3 || y < 3 || x >= S - 3 || y >= S - 3;
            if (band) img.at(x, y) = jitter(rgbHex(0x5A5E66), 0.85f + 0.3f * hashUnit(x, y, seed));
        }
    return img;
}

Image frontWith(const Image& base, uint32_t fill, int x0, int y0, int x1, int y1, bool bars) {
    Image img = base;
    // The rectangle excludes x1 and y1. Bars are counted from x0, two dark columns in every eight,
    // so they move with the opening.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Rgba c = rgbHex(fill);
            if (bars && (x - x0) % 8 < 2) c = rgbHex(0x303030);
            img.at(x, y) = jitter(c, 0.85f + 0.3f * hashUnit(x, y, fill));
        }
    return img;
}

// A circuit block face: a stone frame with an arrow (out), a ring (in) or a bar (side).
Image direca(uint32_t seed, int kind, bool on) {
    // The stone is kept low in contrast so that the mark stands out. An active face differs from a
    // resting one in its brighter mark.
    Image img = stone(seed, 0x6A6A6A, 0.6f);
    Rgba mark = on ? rgbHex(0xFF3A20) : rgbHex(0x6B1C14);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            // 31.5 is the centre between texels 31 and 32, which keeps the marks symmetric.
            float dx = x - 31.5f, dy = y - 31.5f;
            bool m = false;
            if (kind == 0) m = std::fabs(dy) < 4 && std::fabs(dx) < 24;
            if (kind == 1) { float r = std::hypot(dx, dy); m = r > 10 && r < 16; }
            // The arrow points up. Its head starts at dy = -24 and widens by one texel to each
            // side per row, to about 15 at dy = -8, where the shaft of half-width 4 takes over.
            if (kind == 2) m = (std::fabs(dx) < 4 && dy > -8 && dy < 22) || (dy <= -8 && dy > -24 && std::fabs(dx) < (dy + 24));
            if (m) img.at(x, y) = jitter(mark, 0.9f + 0.2f * hashUnit(x, y, seed));
            // The border is darkened last and lies outside the marks, which reach at most 24
            // texels from the centre.
            int e = std::min(std::min(x, y), std::min(S - 1 - x, S - 1 - y));
            if (e < 2) img.at(x, y) = scale(img.at(x, y), 0.6f);
        }
    return img;
}

// ---- sprites ----

struct Palette {
    // The caller sets these before painting a sprite that uses them. Only the wooden handle has a
    // colour ready.
    Rgba main{}, second{};
    Rgba handle = rgbHex(0x8A6238);
};

// Translates a sprite letter to a colour. Dark and light shades are derived from the palette's
// base colours, so one drawing serves every material. A letter without a case becomes transparent,
// so a mistyped cell shows up as a hole.
Rgba spriteColour(char ch, const Palette& p) {
    switch (ch) {
        case 'H': case 'A': return p.main;
        case 'h': case 'a': return scale(p.main, 0.68f);
        case 'L': case 'B': return mix(p.main, rgbHex(0xFFFFFF), 0.35f);
        case 'S': return p.handle;
        case 's': return scale(p.handle, 0.72f);
        case 'G': return p.second;
        case 'C': return p.second;
        case 'c': return scale(p.second, 0.7f);
        case 'W': return rgbHex(0xF4F4F0);
        case 'K': return rgbHex(0x2A2220);
        default: return {0, 0, 0, 0};
    }
}

Image sprite(const Sprite& s, const Palette& p, uint32_t seed, bool outline) {
    Image img;
    // Clears the picture to transparent first, since only filled cells are painted below.
    each(img, [](int, int) { return Rgba{0, 0, 0, 0}; });
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            char ch = s[r][c];
            // Each cell becomes 4 × 4 texels with slight grain per texel: cell column 7 covers x =
            // 28 to 31.
            if (ch == '.') continue;
            Rgba col = spriteColour(ch, p);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    img.at(c * 4 + x, r * 4 + y) = jitter(col, 0.93f + 0.1f * hashUnit(c * 4 + x, r * 4 + y, seed));
        }
    if (outline) {
        // A dark rim one texel wide around the opaque cells, for the flat view of the item.
        Image out = img;
        // Reads img and writes out. In a single picture, freshly drawn rim texels would count as
        // opaque and the rim would spread.
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                if (img.at(x, y).a > 0) continue;
                bool near = false;
                for (int d = 0; d < 4 && !near; ++d) {
                    // Looks at the right, left, lower and upper neighbour in turn. The range test
                    // matters because at() wraps, and a sprite touching one border would otherwise
                    // get a rim on the opposite one.
                    int nx = x + (d == 0) - (d == 1), ny = y + (d == 2) - (d == 3);
                    near = nx >= 0 && ny >= 0 && nx < S && ny < S && img.at(nx, ny).a > 0;
                }
                if (near) out.at(x, y) = rgbHex(0x1E1814);
            }
        img = out;
    }
    return img;
}

// Tool and armour materials.
uint32_t materialColour(const std::string& m) {
    // Built once, on the first call. Tools, metal blocks and ingots all take their colours from
    // here, so one material looks alike on each of them.
    static const std::map<std::string, uint32_t> k = {
        {"wood", 0x9C7040},   {"stone", 0x8C8C8C},     {"iron", 0xD8D8E0},      {"gold", 0xF2C232},
        {"diamond", 0x5DE8E0}, {"copper", 0xE07A42},   {"tin", 0xB9CAE1},       {"cobalt", 0x2A66E0},
        {"bronze", 0xC8843E}, {"rose_gold", 0xEDA88A}, {"blue_steel", 0x1A2A8C}, {"steel", 0x7E8690}};
    auto it = k.find(m);
    // A name not in the table gets a neutral grey instead of an error.
    return it == k.end() ? 0xB0B0B0 : it->second;
}

// The armour's own material order and colours (middle shade of each material).
Rgba armourColour(int material) {
    // Rows follow the order of kArmourMaterials, and both lists must change together.
    static const float mid[10][3] = {{0.7011f, 0.7305f, 0.7913f}, {0.9387f, 0.6038f, 0.0423f}, {0.8070f, 0.2016f, 0.0612f},
                                     {0.5395f, 0.6240f, 0.7605f}, {0.0252f, 0.1683f, 0.8879f}, {0.7157f, 0.3515f, 0.0369f},
                                     {0.8070f, 0.4342f, 0.2705f}, {0.1500f, 0.6038f, 0.8228f}, {0.2232f, 0.2542f, 0.2961f},
                                     {0.0160f, 0.6724f, 0.6308f}};
    // Indices outside the table are clamped to its first or last row.
    const float* c = mid[std::min(9, std::max(0, material))];
    // The table holds linear light, and the power 1 / 2.2 turns it into display values like those
    // of the hex colours: 0.7011 becomes about 0.85.
    return {std::pow(c[0], 1 / 2.2f), std::pow(c[1], 1 / 2.2f), std::pow(c[2], 1 / 2.2f), 1};
}

// The index here is the material number that armourColour() expects.
const char* const kArmourMaterials[10] = {"iron", "gold", "copper", "tin", "cobalt", "bronze", "rose_gold", "blue_steel", "steel", "diamond"};

// Crop cards and tops: stalks on a clear background, taller and riper with the stage.
Image crop(uint32_t seed, uint32_t colour, int stage, bool cotton, bool top) {
    Image img;
    each(img, [](int, int) { return Rgba{0, 0, 0, 0}; });
    Rng rng(seed);
    int stalks = top ? 10 : 7;
    // Cards grow with the stage, from 20 texels at stage 0 to 62 at stage 7. The top view always
    // uses the full height.
    int height = top ? S : 20 + stage * 6;
    for (int i = 0; i < stalks; ++i) {
        int x0 = static_cast<int>(rng.range(2, S - 3));
        float lean = rng.range(-0.15f, 0.15f);
        for (int y = S - 1; y >= S - height; --y) {
            // Stalks are rooted on the bottom row and drift sideways on the way up, by at most
            // 0.15 × 63 = 9 texels. A stalk that leaves one side comes back on the other through
            // at().
            int x = x0 + static_cast<int>(lean * (S - 1 - y));
            for (int w = 0; w < 2; ++w) img.at(x + w, y) = jitter(rgbHex(colour), 0.8f + 0.35f * hashUnit(x, y, seed));
        }
        // Heads appear from stage 5 and take their ripe colour only at stage 7.
        if (stage >= 5) {
            int hy = S - height;
            Rgba head = cotton ? rgbHex(stage == 7 ? 0xF2F0EA : 0x8A7A5A) : rgbHex(stage == 7 ? 0xD8B848 : 0xA8A040);
            // Repeats the stalk formula for its topmost row, so the head sits on the tip however
            // far the stalk leans.
            int xh = x0 + static_cast<int>(lean * (height - 1));
            for (int y = hy; y < hy + 8; ++y)
                for (int x = xh - 2; x < xh + 4; ++x)
                    if (std::hypot(x - xh - 0.5f, y - hy - 4) < 3.5f) img.at(x, y) = jitter(head, 0.85f + 0.3f * hashUnit(x, y, 1));
        }
    }
    return img;
}

// ---- skins of the box models ----

Image regions(const std::function<Rgba(int region, int x, int y)>& paint) {
    Image img;
    each(img, [&](int x, int y) {
        // Atlas cells are numbered row by row from the top left, and paint gets coordinates inside
        // the cell. With 4 cells of 16 texels a side, texel (20, 37) is region 2 × 4 + 1 = 9 at
        // (4, 5).
        int region = (y / (S / kAtlasGrid)) * kAtlasGrid + x / (S / kAtlasGrid);
        return paint(region, x % (S / kAtlasGrid), y % (S / kAtlasGrid));
    });
    return img;
}

Image playerSkin() {
    return regions([](int r, int x, int y) {
        // Mixing the region into the seed keeps two parts of one colour from showing the same
        // grain.
        float n = 0.94f + 0.08f * hashUnit(x, y, r + 1);
        Rgba skin = rgbHex(0xE0AC84), hair = rgbHex(0x4A2E1A), shirt = rgbHex(0x2E8C9A), trousers = rgbHex(0x34406E);
        switch (r) {
            case kPlayerFace:
                if (y < 3) return scale(hair, n);
                // Two eyes, each two texels wide and high, with the blue half towards the nose.
                // This test must come before the plain skin return, as each feature is drawn by
                // leaving early.
                if (y >= 7 && y < 9 && (x == 3 || x == 4 || x == 11 || x == 12)) return rgbHex(x == 4 || x == 11 ? 0x2A3A8A : 0xF4F4F4);
                if (y == 12 && x >= 6 && x < 10) return rgbHex(0x8A4A3A);
                return scale(skin, n);
            case kPlayerHair: return scale(hair, n * (0.9f + 0.2f * hashUnit(x / 2, y, 5)));
            // Hair covers the top rows and runs further down on one side of the head only, past
            // column 10.
            case kPlayerHeadSide: return y < 5 || (x > 10 && y < 10) ? scale(hair, n) : scale(skin, n);
            case kPlayerSkin: case kPlayerHand: return scale(skin, n);
            case kPlayerShirt: case kPlayerSleeve: return scale(shirt, n);
            case kPlayerShirtFront:
                if (y < 3 && x > 4 && x < 11) return scale(skin, n);
                return scale(shirt, n * (x == 7 || x == 8 ? 0.85f : 1.0f));
            case kPlayerTrousers: return scale(trousers, n);
            case kPlayerShoes: return scale(rgbHex(0x3A2A20), n);
            case kPlayerBelt: return scale(rgbHex(0x2A1E16), n);
            default: return scale(skin, n);
        }
    });
}

Image cowSkin() {
    return regions([](int r, int x, int y) {
        float n = 0.93f + 0.1f * hashUnit(x, y, r + 11);
        Rgba white = rgbHex(0xE8E4DC), black = rgbHex(0x2A2420);
        // Patches come from smooth noise with a seed for each region, so they do not continue from
        // one part of the body to the next. The two hide regions use opposite colours for the same
        // test.
        bool patch = tileNoise(x / 16.0f, y / 16.0f, 3, 77 + r) > 0.58f;
        switch (r) {
            case kCowFace:
                if (y >= 4 && y < 7 && (x == 3 || x == 4 || x == 11 || x == 12)) return black;
                if (y >= 11) return scale(rgbHex(0xD8A0A0), n);
                return scale(x < 8 && y < 8 ? black : white, n);
            case kCowHide: return scale(patch ? black : white, n);
            case kCowHideDark: return scale(patch ? white : black, n);
            case kCowNose: return scale(rgbHex(0xD8A0A0), n);
            case kCowHorn: return scale(rgbHex(0xD8D0B8), n);
            case kCowHoof: return scale(rgbHex(0x3A3028), n);
            case kCowUdder: return scale(rgbHex(0xE8B0B0), n);
            default: return scale(white, n);
        }
    });
}

Image pigSkin() {
    return regions([](int r, int x, int y) {
        float n = 0.94f + 0.08f * hashUnit(x, y, r + 21);
        Rgba pink = rgbHex(0xF0A8A8);
        switch (r) {
            case kPigFace:
                // The dark pupils sit in columns 3 and 12, with the whites outside them in columns
                // 2 and 13.
                if (y >= 4 && y < 6 && (x == 3 || x == 12)) return rgbHex(0x202020);
                if (y >= 4 && y < 6 && (x == 2 || x == 13)) return rgbHex(0xF4F4F4);
                return scale(pink, n);
            case kPigSnout:
                if (y >= 6 && y < 10 && (x == 5 || x == 6 || x == 9 || x == 10)) return rgbHex(0x8A4A50);
                return scale(rgbHex(0xE88E96), n);
            case kPigHoof: return scale(rgbHex(0x8A5A50), n);
            case kPigSkinDark: return scale(pink, 0.85f * n);
            default: return scale(pink, n);
        }
    });
}

Image boatSkin() {
    Image p = planks(0xB0A7, 0xA07A48, 8);
    Image img = regions([&](int r, int x, int y) {
        // Turns the region and its local position back into a position on the whole plank picture,
        // so the boards run on across cells. This assumes 4 cells of 16 texels a side.
        Rgba c = p.at(x + (r % 4) * 16, y + (r / 4) * 16);
        if (r == kBoatInner) return scale(c, 0.75f);
        if (r == kBoatRim) return scale(c, 1.1f);
        return c;
    });
    return img;
}

Image bedSkin() {
    return regions([](int r, int x, int y) {
        float n = 0.92f + 0.1f * hashUnit(x, y, r + 31);
        switch (r) {
            // Every eighth diagonal of the blanket is darker, which gives it a quilted look.
            case kBedBlanket: return scale(rgbHex(0xA82A2E), n * ((x + y) % 8 < 1 ? 0.85f : 1.0f));
            case kBedBlanketSide: return scale(rgbHex(0xA82A2E), n * (y < 2 ? 1.1f : 0.9f));
            case kBedPillow: return scale(rgbHex(0xF0EEE8), n);
            case kBedSheet: return scale(rgbHex(0xE4E0D8), n);
            case kBedFrame: return scale(rgbHex(0x8A6238), n * (y % 4 == 0 ? 0.8f : 1.0f));
            default: return scale(rgbHex(0xA82A2E), n);
        }
    });
}

// ---- dispatch by file stem ----

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Call it only after startsWith() has confirmed the prefix, since it cuts by length without
// comparing. On a string shorter than p, substr throws std::out_of_range.
std::string after(const std::string& s, const char* p) { return s.substr(std::strlen(p)); }

// Returns null for an unknown kind. paintLayer dereferences the result directly, so each kind in
// its tool loop needs an entry here.
const Sprite* toolSprite(const std::string& kind) {
    if (kind == "pickaxe") return &kPickaxeSprite;
    if (kind == "sword") return &kSwordSprite;
    if (kind == "hoe") return &kHoeSprite;
    if (kind == "axe") return &kAxeSprite;
    if (kind == "shovel") return &kShovelSprite;
    return nullptr;
}

uint32_t itemColour(const std::string& what) {
    static const std::map<std::string, uint32_t> k = {
        {"coal", 0x2E2E30},   {"charcoal", 0x3A2E26}, {"gold", 0xF2C232},    {"diamond", 0x5DE8E0},   {"iron", 0xC8B8A8},
        {"copper", 0xD8703A}, {"tin", 0xB0C0D4},      {"cobalt", 0x2A66E0},  {"uranium", 0x6ED84A},   {"plutonium", 0xB84ADC},
        {"sulfur", 0xE8D83A}, {"flint", 0x4A4A52},    {"cloud_gem", 0xDBDFE4}};
    auto it = k.find(what);
    // Unlisted items become grey lumps rather than failing.
    return it == k.end() ? 0xA0A0A0 : it->second;
}

// Ore colours of the stone-hosted ores.
uint32_t oreColour(const std::string& what) {
    static const std::map<std::string, uint32_t> k = {
        {"diamond", 0x6EF0E8}, {"coal", 0x1E1E20},  {"iron", 0xD8B090},    {"gold", 0xF8D040},      {"copper", 0xE07A3A},
        {"tin", 0xC8D8EC},     {"cobalt", 0x2E6EF0}, {"uranium", 0x7CF050}, {"plutonium", 0xC050F0}, {"sulfur", 0xF0E040}};
    auto it = k.find(what);
    // White flecks mark an ore that has no colour in the table.
    return it == k.end() ? 0xFFFFFF : it->second;
}

// Tests the stem from top to bottom and stops at the first match, so the order counts: exact names
// and longer prefixes must precede the general ones. Returns false with img untouched when no rule
// fits, and makeTextures then paints the layer from its table row.
bool paintLayer(const std::string& stem, Image& img) {
    // The seed depends on the stem alone, so adding or moving table rows does not change existing
    // pictures.
    uint32_t seed = nameSeed(stem.c_str());
    Palette pal;
    if (stem == "stone_2") { img = stone(seed, 0x8A8A88, 0.6f); return true; }
    if (stem == "stone_gen") { img = stone(seed); return true; }
    if (startsWith(stem, "grass_top_")) { img = grassTop(seed, 8); return true; }
    // Must stay ahead of the shorter grass_side_ prefix, which would match these stems too.
    if (startsWith(stem, "grass_side_straight_")) { img = grassSide(seed, true); return true; }
    if (startsWith(stem, "grass_side_")) { img = grassSide(seed, false); return true; }
    if (stem == "dirt_grass") { img = dirt(seed); return true; }
    if (stem == "dirt_grass_top") {
        img = dirt(seed, 0x84593A);
        // Scatters up to 60 green texels over the dirt; positions are hashed, so some may
        // coincide.
        for (int i = 0; i < 60; ++i) img.at(static_cast<int>(hash3(i, 0, seed) % S), static_cast<int>(hash3(i, 1, seed) % S)) = rgbHex(0x5E9A3A);
        return true;
    }
    if (stem == "white") { img = wool(seed, 0xFFF6D8); return true; }
    if (stem == "OakBark_03") { img = bark(seed); return true; }
    if (stem == "OakBark_CutEnd") { img = logEnd(seed); return true; }
    if (stem == "leaves") { img = leaves(seed, 0x3E7A2A, true); return true; }
    if (stem == "sapling_leaves") { img = leaves(seed, 0x1E6A2A, false); return true; }
    if (stem == "planks") { img = planks(seed); return true; }
    if (stem == "gravel") { img = gravel(seed); return true; }
    if (stem == "cobblestone_gen") { img = cobble(seed); return true; }
    if (stem == "grout") { img = wool(seed, 0xD0C595); return true; }
    if (stem == "glass") { img = glass(seed); return true; }
    if (stem == "cotton_block") { img = wool(seed, 0xF4F4F0); return true; }
    if (stem == "obsidian") {
        img = stone(seed, 0x1E1428, 1.4f);
        for (int i = 0; i < 30; ++i) img.at(static_cast<int>(hash3(i, 2, seed) % S), static_cast<int>(hash3(i, 3, seed) % S)) = rgbHex(0x6A4A9A);
        return true;
    }
    if (stem == "fortified_wood") { img = fortified(seed, planks(seed)); return true; }
    if (stem == "fortified_stone") { img = fortified(seed, stone(seed)); return true; }
    if (stem == "fortified_obsidian") { img = fortified(seed, stone(seed, 0x1E1428, 1.4f)); return true; }
    if (stem == "tnt") { img = tnt(seed, false); return true; }
    if (stem == "dense_tnt") { img = tnt(seed, true); return true; }
    if (stem == "dirt_tilled_top") { img = tilled(seed, false); return true; }
    if (stem == "dirt_tilled_top_dry") { img = tilled(seed, true); return true; }
    if (stem == "chest_side") {
        img = planks(seed, 0x8E6236);
        // A latch of 12 × 14 texels with a dark rim two texels wide around a light plate.
        for (int y = 20; y < 34; ++y)
            for (int x = 26; x < 38; ++x) img.at(x, y) = rgbHex(y < 22 || y > 31 || x < 28 || x > 35 ? 0x2A2A2A : 0xC8C8C0);
        return true;
    }
    if (stem == "crafting_top") {
        img = planks(seed, 0xA07A48);
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x)
                if (x % 21 == 0 || y % 21 == 0 || x == S - 1 || y == S - 1) img.at(x, y) = rgbHex(0x4A3220);
        return true;
    }
    if (startsWith(stem, "oven_")) {
        // All oven faces share the cobble painter; the front adds a dark opening, the top a plate
        // on smoother stone, and other oven stems stay plain.
        Image base = cobble(seed, 0x6E6E6E);
        if (stem == "oven_front") img = frontWith(base, 0x141414, 16, 28, 48, 52, false);
        else if (stem == "oven_top") img = frontWith(stone(seed, 0x5A5A5A, 0.5f), 0x3A3A3A, 8, 8, 56, 56, false);
        else img = base;
        return true;
    }
    if (stem == "smelting_stone_gen") { img = bricks(seed, 0x4E4A48, 0x2A2826); return true; }
    if (stem == "smeltery_controller_front") { img = frontWith(bricks(seed, 0x4E4A48, 0x2A2826), 0x1A1A1A, 14, 14, 50, 50, true); return true; }
    if (stem == "smeltery_controller_front_active") { img = frontWith(bricks(seed, 0x4E4A48, 0x2A2826), 0xF07A20, 14, 14, 50, 50, true); return true; }
    if (stem == "smelting_brick") { img = bricks(seed, 0x3E3A38, 0x242220, 8); return true; }
    if (stem == "smelting_table_all") { img = frontWith(stone(seed, 0x2E2E30, 0.6f), 0x3C3C40, 6, 6, 58, 58, true); return true; }
    if (stem == "stabilizer") {
        img = stone(seed, 0x141418, 0.8f);
        // Draws both diagonals, one texel wide, as a cross over the dark stone.
        for (int i = 0; i < S; ++i) { img.at(i, i) = rgbHex(0x9A4AF0); img.at(i, S - 1 - i) = rgbHex(0x9A4AF0); }
        return true;
    }
    // Has to come before the general _ore_gen rule, which would place the ore in grey stone.
    if (stem == "cloud_ore_gen") {
        img = wool(seed, 0xC8CACE);
        // Paints a whole ore picture and copies just its flecks onto the cloud. The test compares
        // blue with red: the base colour differs by 6 of 255 (BE against B8), the fleck by 94 (F8
        // against 9A), so a margin of 0.1 separates them.
        Image o = ore(seed, 0x9AD8F8, 0xB8BABE);
        for (size_t i = 0; i < img.px.size(); ++i)
            if (o.px[i].b > o.px[i].r + 0.1f) img.px[i] = o.px[i];
        return true;
    }
    if (startsWith(stem, "direca_")) {
        // The length test keeps the start position from wrapping below zero on short stems.
        bool on = stem.size() > 3 && stem.compare(stem.size() - 3, 3, "_on") == 0;
        // The numbers are the kinds of direca(): ring for _in, arrow for _out, and the bar for
        // anything else.
        int kind = stem.find("_in") != std::string::npos ? 1 : stem.find("_out") != std::string::npos ? 2 : 0;
        img = direca(seed, kind, on);
        return true;
    }
    if (startsWith(stem, "metal_block_")) { img = metalSurface(seed, materialColour(after(stem, "metal_block_")), true); return true; }
    if (startsWith(stem, "ingot_")) { img = metalSurface(seed, materialColour(after(stem, "ingot_")), false); return true; }
    // The number after the prefix tells which neighbours are joined: bit 1 drops the left frame
    // and bit 2 the right one. Top and bottom are always framed, so 1 leaves top, right and bottom
    // (mask 7), and 3 leaves just top and bottom (mask 5). std::stoi throws if no number follows.
    if (startsWith(stem, "lava_tank_side")) { img = tankPiece(seed, 1 | 4 | ((std::stoi(after(stem, "lava_tank_side")) & 1) ? 0 : 8) | ((std::stoi(after(stem, "lava_tank_side")) & 2) ? 0 : 2), 0); return true; }
    // Here the number uses the same bits as openEdges, for the joined sides: 5 joins top and
    // bottom and leaves the frames at right and left (15 & ~5 = 10).
    if (startsWith(stem, "lava_tank_cap")) { img = tankPiece(seed, 15 & ~std::stoi(after(stem, "lava_tank_cap")), 0); return true; }
    // The number counts eighths of the height, so 4 fills the lower half.
    if (startsWith(stem, "lava_tank_filled")) { img = tankPiece(seed, 15, std::stoi(after(stem, "lava_tank_filled")) / 8.0f); return true; }
    if (stem == "cow-cubed") { img = cowSkin(); return true; }
    if (stem == "pig") { img = pigSkin(); return true; }
    if (stem == "boat") { img = boatSkin(); return true; }
    if (stem == "bed") { img = bedSkin(); return true; }
    if (stem == "player_skin") { img = playerSkin(); return true; }
    for (const char* ores : {"coal", "gold", "diamond"})
        if (stem == std::string(ores) + "_ore") { img = ore(seed, oreColour(ores)); return true; }
    // Cuts the eight characters of the suffix off to get the ore's name. The length test requires
    // at least one character before it.
    if (stem.size() > 8 && stem.compare(stem.size() - 8, 8, "_ore_gen") == 0) {
        img = ore(seed, oreColour(stem.substr(0, stem.size() - 8)), 0x7D7D7D);
        return true;
    }
    // Tools: kind_material.
    for (const char* kind : {"pickaxe", "sword", "hoe", "axe", "shovel"}) {
        // The prefix is compared from the start of the stem, so axe_ does not match pickaxe_ and
        // the order of the kinds does not matter.
        std::string prefix = std::string(kind) + "_";
        if (!startsWith(stem, prefix.c_str())) continue;
        std::string material = after(stem, prefix.c_str());
        pal.main = rgbHex(materialColour(material));
        // Only swords show a guard in a colour of its own, with another shade for wood. For the
        // other tools the second colour equals the material.
        pal.second = std::string(kind) == "sword" ? rgbHex(material == "wood" ? 0x6A4A2A : 0x5A4A3A) : pal.main;
        img = sprite(*toolSprite(kind), pal, seed, true);
        return true;
    }
    if (startsWith(stem, "armor_icon_")) {
        // What follows the prefix begins with the armour piece. Anything that is not a helmet,
        // chestplate or leggings is drawn as boots, which includes cloudboots.
        std::string rest = after(stem, "armor_icon_");
        const Sprite* s = startsWith(rest, "helmet") ? &kHelmetSprite : startsWith(rest, "chestplate") ? &kChestplateSprite
                        : startsWith(rest, "leggings") ? &kLeggingsSprite : &kBootsSprite;
        pal.main = rgbHex(0xE8F0F8);
        for (int m = 0; m < 10; ++m)
            if (rest.size() > std::strlen(kArmourMaterials[m]) &&
                rest.compare(rest.size() - std::strlen(kArmourMaterials[m]), std::string::npos, kArmourMaterials[m]) == 0)
                pal.main = armourColour(m);
        if (rest == "cloudboots") pal.main = rgbHex(0xF0F4FF);
        img = sprite(*s, pal, seed, false);
        return true;
    }
    if (stem == "armor_hud" || stem == "armor_hud_empty") {
        pal.main = stem == "armor_hud" ? rgbHex(0xC8D0DC) : rgbHex(0x3A3A40);
        img = sprite(kChestplateSprite, pal, seed, false);
        return true;
    }
    if (stem == "armor_detail" || stem == "armor_hammer" || stem == "armor_paint") {
        img = metalSurface(seed, stem == "armor_paint" ? 0xE8E8E8 : 0xA8ACB4, stem == "armor_detail");
        return true;
    }
    if (stem == "heart_gen" || stem == "heart-empty") {
        pal.main = stem == "heart_gen" ? rgbHex(0xE02828) : rgbHex(0x3A2A2A);
        img = sprite(kHeartSprite, pal, seed, false);
        return true;
    }
    if (startsWith(stem, "bucket")) {
        pal.main = rgbHex(0xB8BCC4);
        // The second colour is the bucket's content. Any stem without a known liquid gets a dark
        // one.
        pal.second = stem == "bucket_lava" ? rgbHex(0xF06A20) : stem == "bucket_water" ? rgbHex(0x2A6AE0)
                   : stem == "bucket_skywater" ? rgbHex(0x3AEDDE) : rgbHex(0x30343A);
        img = sprite(kBucketSprite, pal, seed, false);
        return true;
    }
    if (stem == "stick") { img = sprite(kStickSprite, pal, seed, false); return true; }
    if (stem == "seeds" || stem == "seeds_icon") { pal.main = rgbHex(0x6A8A2A); img = sprite(kSeedsSprite, pal, seed, false); return true; }
    if (stem == "cotton_seeds" || stem == "cotton_seeds_icon") { pal.main = rgbHex(0x5A3E2A); img = sprite(kSeedsSprite, pal, seed, false); return true; }
    if (stem == "wheat_item" || stem == "wheat_icon") { pal.main = rgbHex(0xD8B848); pal.second = rgbHex(0xA89030); img = sprite(kWheatSprite, pal, seed, false); return true; }
    if (stem == "cotton_item") { pal.main = rgbHex(0xCECDC8); pal.second = rgbHex(0x5A4A30); img = sprite(kCottonSprite, pal, seed, false); return true; }
    if (stem == "beef" || stem == "raw_pork") { pal.main = rgbHex(stem == "beef" ? 0xC83A3A : 0xEDA491); pal.second = rgbHex(0xF4E8E0); img = sprite(kMeatSprite, pal, seed, false); return true; }
    if (stem == "steak" || stem == "cooked_pork") { pal.main = rgbHex(stem == "steak" ? 0x7A4A2A : 0x956E53); pal.second = rgbHex(0xC8A070); img = sprite(kMeatSprite, pal, seed, false); return true; }
    if (stem == "bread") { pal.main = rgbHex(0xC08A3A); img = sprite(kBreadSprite, pal, seed, false); return true; }
    if (stem == "shears_item_gen") { pal.main = rgbHex(0xD8D8E0); pal.second = rgbHex(0x9A3A2A); img = sprite(kShearsSprite, pal, seed, false); return true; }
    if (stem == "flint_and_steel_item_gen") { pal.main = rgbHex(0xB8BCC4); pal.second = rgbHex(0x4A4A52); img = sprite(kFlintSteelSprite, pal, seed, false); return true; }
    // The general rule for items. Those needing a sprite or colours of their own, such as the
    // shears, must be matched above it.
    if (stem.size() > 9 && stem.compare(stem.size() - 9, 9, "_item_gen") == 0) {
        std::string what = stem.substr(0, stem.size() - 9);
        pal.main = rgbHex(itemColour(what));
        // The highlight colour is derived from the main one, so the table needs one entry per
        // item.
        pal.second = scale(pal.main, 1.3f);
        img = sprite(what == "diamond" ? kGemSprite : kLumpSprite, pal, seed, false);
        return true;
    }
    if (stem == "cloud_gem_gen") { pal.main = rgbHex(0xDBDFE4); img = sprite(kGemSprite, pal, seed, false); return true; }
    if (startsWith(stem, "wheat_card_") || startsWith(stem, "wheat_top_") || startsWith(stem, "cotton_card_") ||
        startsWith(stem, "cotton_top_"))
        return false;  // painted by the caller with the row's colour
    return false;
}

// ---- files ----

std::vector<uint8_t> toBytes(const Image& img) {
    std::vector<uint8_t> out(img.px.size() * 4);
    for (size_t i = 0; i < img.px.size(); ++i) {
        out[i * 4] = toByte(img.px[i].r);
        out[i * 4 + 1] = toByte(img.px[i].g);
        out[i * 4 + 2] = toByte(img.px[i].b);
        out[i * 4 + 3] = img.px[i].a >= 0.5f ? 255 : 0;
    }
    return out;
}

// One level down: the mean of each 2 × 2 of opaque texels; a texel stays opaque when at least
// half of its four were, so cut-out holes survive the chain.
std::vector<uint8_t> halve(const std::vector<uint8_t>& src, int w, int h, int channels, bool alphaMask) {
    // A side never drops below 1. Reading is clamped to the last row and column, so a side of 1
    // simply counts its texels twice.
    int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
    std::vector<uint8_t> out(static_cast<size_t>(nw) * nh * channels);
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
            int sum[4] = {0, 0, 0, 0}, opaque = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = &src[(static_cast<size_t>(std::min(h - 1, y * 2 + dy)) * w + std::min(w - 1, x * 2 + dx)) * channels];
                    // With alphaMask the data must have four channels. Transparent texels are left
                    // out of the sum, so the colour stored in holes does not bleed into the edges.
                    bool in = !alphaMask || p[3] >= 128;
                    if (!in) continue;
                    ++opaque;
                    for (int c = 0; c < channels; ++c) sum[c] += p[c];
                }
            uint8_t* o = &out[(static_cast<size_t>(y) * nw + x) * channels];
            // Adding half the divisor rounds to nearest: 10, 11 and 11 give (32 + 1) / 3 = 11. A
            // block without opaque texels becomes 0, which also avoids a division by zero.
            for (int c = 0; c < channels; ++c) o[c] = opaque ? static_cast<uint8_t>((sum[c] + opaque / 2) / opaque) : 0;
            if (alphaMask) o[3] = opaque >= 2 ? 255 : 0;
        }
    return out;
}

// Cut-out pictures keep their share of holes down the chain: each level's alpha threshold is
// chosen so that as many texels stay opaque as at full size, instead of the holes closing up.
void keepCoverage(std::vector<uint8_t>& level, int w, const std::vector<uint8_t>& full) {
    // Each texel of this level covers step × step texels of the full picture: 8 × 8 at w = 8.
    // Coverage is measured on the full picture every time, so errors do not add up from level to
    // level.
    const int step = S / w;
    size_t opaqueFull = 0;
    for (size_t i = 3; i < full.size(); i += 4) opaqueFull += full[i] >= 128;
    // A picture without holes is left alone, as its levels are fully opaque already.
    if (opaqueFull == full.size() / 4) return;
    std::vector<float> cover(static_cast<size_t>(w) * w);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
            int n = 0;
            for (int dy = 0; dy < step; ++dy)
                for (int dx = 0; dx < step; ++dx) n += full[((static_cast<size_t>(y * step + dy)) * S + x * step + dx) * 4 + 3] >= 128;
            // a touch of position keeps ties apart deterministically
            cover[static_cast<size_t>(y) * w + x] = static_cast<float>(n) / (step * step) + 1e-4f * hashUnit(x, y, w);
        }
    std::vector<float> sorted = cover;
    std::sort(sorted.begin(), sorted.end(), std::greater<float>());
    // The number of texels to keep opaque. If 2048 of 4096 are opaque at full size, a level of 8 ×
    // 8 keeps 32.
    size_t keep = static_cast<size_t>(std::lround(static_cast<double>(opaqueFull) / (S * S) * sorted.size()));
    // The coverage of the last texel to be kept. When none should remain, 2 is above any possible
    // coverage, so everything turns transparent.
    float threshold = keep == 0 ? 2.0f : sorted[std::min(keep, sorted.size()) - 1];
    for (size_t i = 0; i < cover.size(); ++i) {
        bool on = cover[i] >= threshold && cover[i] > 0;
        // halve() left this texel transparent, so its colour may be plain black or come from a
        // single texel. It has to be worked out again before the alpha is set.
        if (on && level[i * 4 + 3] == 0) {
            // a texel that turns opaque takes the colour of the opaque texels it covers
            int sum[3] = {0, 0, 0}, n = 0, x = static_cast<int>(i % w), y = static_cast<int>(i / w);
            for (int dy = 0; dy < step; ++dy)
                for (int dx = 0; dx < step; ++dx) {
                    const uint8_t* p = &full[((static_cast<size_t>(y * step + dy)) * S + x * step + dx) * 4];
                    if (p[3] < 128) continue;
                    for (int c = 0; c < 3; ++c) sum[c] += p[c];
                    ++n;
                }
            for (int c = 0; c < 3 && n; ++c) level[i * 4 + c] = static_cast<uint8_t>(sum[c] / n);
        }
        // Written back into the level itself, so the next halving starts from the corrected mask.
        level[i * 4 + 3] = on ? 255 : 0;
    }
}

KtxImage bc1Chain(const std::vector<uint8_t>& rgba) {
    KtxImage k;
    k.format = KtxFormat::Bc1;
    k.width = k.height = S;
    std::vector<uint8_t> level = rgba;
    int w = S;
    for (int m = 0; m < kLayerMips; ++m) {
        // Each level holds a single face.
        k.levels.push_back({compressBc1(level, w, w)});
        if (w > 1) {
            // The order matters: halve first, then update w, then correct the mask for the new
            // size. Once w reaches 1 the same texel is stored again for any further level asked
            // for.
            level = halve(level, w, w, 4, true);
            w /= 2;
            keepCoverage(level, w, rgba);
        }
    }
    return k;
}

// Normal maps: xy of the surface normal of a height field, in 0..255 around 128.
KtxImage normalMap(bool hammered, uint32_t seed) {
    // Works in two passes: the whole height field first, then the slopes, because each slope needs
    // neighbours on all four sides.
    std::vector<float> height(static_cast<size_t>(S) * S);
    Cells cells(24, seed);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            float hgt;
            if (hammered) {
                int id;
                float d1, d2;
                cells.query(U(x), U(y), id, d1, d2);
                // Height grows with the square of the distance to the nearest point, which gives
                // bowls meeting in sharp ridges: 0.4 at a distance of 0.1.
                hgt = d1 * d1 * 40.0f;  // round dimples
            } else {
                // Grooves two texels wide every 16 texels, at height 0 against 1 for the plates
                // between them.
                hgt = (x % 16 < 2 || y % 16 < 2) ? 0.0f : 1.0f;  // engraved grid
                hgt += 0.15f * tileNoise(U(x), U(y), 16, seed);
            }
            height[static_cast<size_t>(y) * S + x] = hgt;
        }
    std::vector<uint8_t> rg(static_cast<size_t>(S) * S * 2);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            // Wraps at the borders so that the slopes match where the texture repeats.
            auto hAt = [&](int xx, int yy) { return height[static_cast<size_t>(wrapMod(yy, S)) * S + wrapMod(xx, S)]; };
            // Slopes from the neighbours on both sides, with 1.5 setting how strong the relief
            // looks.
            float dx = (hAt(x + 1, y) - hAt(x - 1, y)) * 1.5f, dy = (hAt(x, y + 1) - hAt(x, y - 1)) * 1.5f;
            float len = std::sqrt(dx * dx + dy * dy + 1);
            // The normal is (-dx, -dy, 1) scaled to length 1, with x and y moved from -1..1 to
            // 0..1. Flat ground gives 0.5. With dx = 1.5 and dy = 0 the length is 1.80, x is -0.83
            // and the byte is 21. The third component is not stored, since it follows from the
            // unit length.
            rg[(static_cast<size_t>(y) * S + x) * 2] = toByte(-dx / len * 0.5f + 0.5f);
            rg[(static_cast<size_t>(y) * S + x) * 2 + 1] = toByte(-dy / len * 0.5f + 0.5f);
        }
    KtxImage k;
    k.format = KtxFormat::Bc5;
    k.width = k.height = S;
    int w = S;
    for (int m = 0; m < kLayerMips; ++m) {
        k.levels.push_back({compressBc5(rg, w, w)});
        // The alpha rule is off because there are two channels: the fourth byte would belong to
        // the next texel.
        if (w > 1) { rg = halve(rg, w, w, 2, false); w /= 2; }
    }
    return k;
}

// The sky cube: near-white with soft wisps, brighter towards the top, so the shader's
// gradient colours show through with a little texture.
KtxImage skyCube() {
    const int E = 128;
    KtxImage k;
    k.format = KtxFormat::Rgba8;
    k.width = k.height = E;
    k.faces = 6;
    std::vector<std::vector<uint8_t>> faces(6);
    for (int f = 0; f < 6; ++f) {
        faces[f].resize(static_cast<size_t>(E) * E * 4);
        for (int y = 0; y < E; ++y)
            for (int x = 0; x < E; ++x) {
                // Maps texel centres to -1..1 on the face, with b growing downwards; the side
                // faces therefore use -b for y.
                float a = (x + 0.5f) / E * 2 - 1, b = (y + 0.5f) / E * 2 - 1;
                float d[3];
                switch (f) {  // +x, -x, +y, -y, +z, -z in the usual cube-map face frames
                    case 0: d[0] = 1; d[1] = -b; d[2] = -a; break;
                    case 1: d[0] = -1; d[1] = -b; d[2] = a; break;
                    case 2: d[0] = a; d[1] = 1; d[2] = b; break;
                    case 3: d[0] = a; d[1] = -1; d[2] = -b; break;
                    case 4: d[0] = a; d[1] = -b; d[2] = 1; break;
                    default: d[0] = -a; d[1] = -b; d[2] = -1; break;
                }
                // Scaling to length 1 puts all six faces on one sphere, so neighbouring faces get
                // the same value along their shared edge.
                float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                float dx = d[0] / len, dy = d[1] / len, dz = d[2] / len;
                // Wisps from noise on the direction (continuous across faces).
                float n = 0;
                float amp = 0.5f, fr = 2.0f;
                // Four octaves at half the strength and 2.1 times the frequency each. The
                // strengths add up to 0.94, so the wisps change the brightness by less than 0.06.
                for (int o = 0; o < 4; ++o) {
                    float v = std::sin(dx * fr * 3.1f + 1.3f * o) * std::sin(dy * fr * 2.3f + 0.7f) * std::sin(dz * fr * 2.7f + 2.1f * o);
                    n += amp * v;
                    amp *= 0.5f;
                    fr *= 2.1f;
                }
                // Only directions above the horizon get brighter, by up to 0.08 straight up.
                float lum = 0.86f + 0.08f * std::max(0.0f, dy) + 0.06f * n;
                uint8_t* p = &faces[f][(static_cast<size_t>(y) * E + x) * 4];
                p[0] = toByte(lum * 0.99f);
                p[1] = toByte(lum);
                p[2] = toByte(lum * 1.02f);
                p[3] = 255;
            }
    }
    int w = E;
    while (true) {
        // Stores the level before halving it, and stops after the single texel: 128 down to 1
        // makes 8 levels. Each level carries all six faces.
        k.levels.push_back(faces);
        if (w == 1) break;
        for (auto& face : faces) face = halve(face, w, w, 4, false);
        w /= 2;
    }
    return k;
}

// Lava heat: bright veins between dark crust cells, tiling.
KtxImage lavaHeat() {
    const int E = 256;
    // Both seeds are fixed, so the lava looks the same in every run.
    Cells cells(36, 0x1A7A);
    std::vector<uint8_t> r(static_cast<size_t>(E) * E);
    for (int y = 0; y < E; ++y)
        for (int x = 0; x < E; ++x) {
            float u = (x + 0.5f) / E, v = (y + 0.5f) / E;
            int id;
            float d1, d2;
            cells.query(u, v, id, d1, d2);
            // 1 on the border between two cells, falling to 0 where d2 - d1 reaches 0.08. Squaring
            // it below narrows the bright line: halfway, 0.5 counts as just 0.25.
            float vein = 1 - clamp01((d2 - d1) / 0.08f);
            float n = tileFbm(u, v, 8, 4, 0x1A7B);
            r[static_cast<size_t>(y) * E + x] = toByte(0.15f + 0.6f * vein * vein + 0.35f * (n - 0.5f) + 0.15f * vein * n);
        }
    KtxImage k;
    k.format = KtxFormat::R8;
    k.width = k.height = E;
    int w = E;
    while (true) {
        // Copies the level before it is halved in place; 256 down to 1 makes 9 levels.
        k.levels.push_back({r});
        if (w == 1) break;
        r = halve(r, w, w, 1, false);
        w /= 2;
    }
    return k;
}

// A 1 × 1 uncompressed true-colour TGA of pure red.
std::vector<uint8_t> redTga() {
    // 18 header bytes and one texel of 4 bytes. The bytes left at 0 mean no ID text, no colour map
    // and nothing in the high bytes of width and height.
    std::vector<uint8_t> t(22, 0);
    t[2] = 2;  // uncompressed true colour
    t[12] = 1;
    t[14] = 1;
    t[16] = 32;
    t[17] = 8 | 0x20;  // 8 alpha bits, top-left origin
    t[20] = 255;  // the one texel, blue, green, red, alpha
    t[21] = 255;
    return t;
}


// A review picture of a cut through generated-looking terrain, each block face drawn from
// its layer as the world shows it (layers that span several blocks continue across them).
bool writeTerrainSection(const std::string& path, const std::vector<std::vector<uint8_t>>& shown) {
    // Pixels per block, then the size of the map in blocks: a picture of 768 × 448.
    const int B = 32, W = 24, H = 14;
    // '.' sky, 'g' grass block side, 'd' dirt, 's' stone, 'c' coal ore, 'i' iron ore, 'o' gold ore,
    // 'D' diamond ore, 'a' sand, 'w' water, 'L' log, 'l' leaves, 'G' gravel, 'b' cobblestone, 'p' planks
    static const char* const rows[H] = {
        "....lll.................",
        "...lllll...........lll..",
        "...lllll..........lllll.",
        "....lLl...........lllll.",
        ".....L.............lLl..",
        ".....L..............L...",
        "gggggggg.......gggggggpp",
        "ddddddddgaawwwwadddddddd",
        "dddsssddaaawwwaaasdddsss",
        "ssssscsssaaaaaassssssiss",
        "sssssssGGGsssssssosssssb",
        "ssisssssGssssDsssssssbbb",
        "sssssoossssssssssscsssss",
        "sssssssssssssssissssssss"};
    // span is the number of blocks one texture stretches over in each direction.
    struct Look {
        int layer, span;
    };
    // The layer numbers index the texture layer table, so they must follow when its rows move. A
    // layer of -1 leaves the sky visible.
    auto look = [](char ch) -> Look {
        switch (ch) {
            case 'g': return {47, 1};
            case 'd': return {3, 2};
            case 's': return {36, 2};
            case 'c': return {38, 2};
            case 'i': return {39, 2};
            case 'o': return {40, 2};
            case 'D': return {37, 2};
            case 'a': return {13, 1};
            case 'w': return {5, 1};
            case 'L': return {6, 1};
            case 'l': return {8, 1};
            case 'G': return {119, 1};
            case 'b': return {88, 1};
            case 'p': return {21, 1};
            default: return {-1, 1};
        }
    };
    std::vector<uint8_t> img(static_cast<size_t>(W * B) * H * B * 4);
    for (int y = 0; y < H * B; ++y)
        for (int x = 0; x < W * B; ++x) {
            int bx = x / B, by = y / B;
            uint8_t* o = &img[(static_cast<size_t>(y) * W * B + x) * 4];
            // sky behind everything
            float t = static_cast<float>(y) / (H * B);
            o[0] = toByte(0.45f + 0.3f * t);
            o[1] = toByte(0.65f + 0.2f * t);
            o[2] = toByte(0.95f);
            o[3] = 255;
            Look lk = look(rows[by][bx]);
            // Layers without a picture show the sky as well.
            if (lk.layer < 0 || shown[lk.layer].empty()) continue;
            // The block's place within the span and the pixel's place within the block give the
            // texel. With span 2, block 5 and pixel 16: (1 + 16.5 / 32) / 2 × 64 = 48.5, so texel
            // 48.
            int tx = static_cast<int>(((bx % lk.span) + (x % B + 0.5f) / B) / lk.span * S) % S;
            int ty = static_cast<int>(((by % lk.span) + (y % B + 0.5f) / B) / lk.span * S) % S;
            const uint8_t* c = &shown[lk.layer][(static_cast<size_t>(ty) * S + tx) * 4];
            // Holes, as in the leaves, keep the sky drawn before.
            if (c[3] == 0) continue;
            float shade = rows[by][bx] == 'w' ? 0.85f : 1.0f;
            for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(c[k] * shade);
        }
    return stbi_write_png(path.c_str(), W * B, H * B, 4, img.data(), W * B * 4) != 0;
}

}  // namespace

bool makeTextures(const std::string& outDir, const std::string& reviewPng, std::vector<std::vector<uint8_t>>* shownOut) {
    const std::string dir = outDir + "/";
    const auto& table = scene::textureLayerTable();
    bool ok = true;
    // Review sheet: 19 × 18 cells of 64 texels with a 2-texel gap; fallback colours shown flat.
    const int cols = 19, rows = (scene::kTextureLayerCount + cols - 1) / cols, cell = S + 2;
    std::vector<uint8_t> sheet(static_cast<size_t>(cols * cell) * rows * cell * 4, 40);
    // Copies one layer into its cell. With 19 columns and cells of 66 texels, layer 20 starts at
    // (67, 67).
    auto sheetPut = [&](int layer, const std::vector<uint8_t>& rgba) {
        int ox = (layer % cols) * cell + 1, oy = (layer / cols) * cell + 1;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const uint8_t* s = &rgba[(static_cast<size_t>(y) * S + x) * 4];
                uint8_t* d = &sheet[((static_cast<size_t>(oy + y)) * cols * cell + ox + x) * 4];
                bool checker = ((x / 8 + y / 8) % 2) == 0;
                // Transparent texels show a grey checker of 8 × 8 squares, so holes can be told
                // from dark paint.
                for (int c = 0; c < 3; ++c) d[c] = s[3] ? s[c] : (checker ? 90 : 60);
                d[3] = 255;
            }
    };
    // Stems whose file has been handled, colour and normal maps together. Rows may share a stem:
    // each is painted for the sheet, but the first one writes the file.
    std::set<std::string> written;
    std::vector<std::vector<uint8_t>> shown(scene::kTextureLayerCount);
    for (int layer = 0; layer < scene::kTextureLayerCount; ++layer) {
        const auto& row = table[layer];
        if (!row.colourStem) {
            // A row without a stem writes no file. Its flat colour goes only into the sheet and
            // the shown pictures, and a fallback of 0 leaves the entry empty.
            if (row.fallback) {
                std::vector<uint8_t> flat(static_cast<size_t>(S) * S * 4);
                Rgba c = rgbHex(row.fallback);
                for (size_t i = 0; i < flat.size(); i += 4) { flat[i] = toByte(c.r); flat[i + 1] = toByte(c.g); flat[i + 2] = toByte(c.b); flat[i + 3] = 255; }
                sheetPut(layer, flat);
                shown[layer] = flat;
            }
            continue;
        }
        const std::string stem = row.colourStem;
        Image img;
        if (!paintLayer(stem, img)) {
            // Crops by their stage; anything else from its row's colour.
            uint32_t seed = nameSeed(stem.c_str());
            bool cotton = startsWith(stem, "cotton_");
            bool top = stem.find("_top_") != std::string::npos;
            if (stem.find("_card_") != std::string::npos || top) {
                // The stage is the last character of the stem, which must be a digit. The crop's
                // colour comes from the row, which paintLayer does not see.
                img = crop(seed, row.fallback, stem.back() - '0', cotton, top);
            } else {
                img = wool(seed, row.fallback ? row.fallback : 0xA0A0A0);
            }
        }
        std::vector<uint8_t> rgba = toBytes(img);
        KtxImage k = bc1Chain(rgba);
        // Shows the compressed picture decoded again rather than the painted one, so compression
        // losses are visible in the review.
        shown[layer] = decodeBc1(k.levels[0][0], S, S);
        sheetPut(layer, shown[layer]);
        // writeFile stands before ok in the condition, so the remaining files are still written
        // after one fails, while the failure is kept in the result.
        if (written.insert(stem).second) ok = writeFile(dir + scene::textureLayerPath(row.colourStem), encodeKtx(k)) && ok;
        // Layer 223 gets the dimpled map and the other rows the engraved grid. The number is tied
        // to the table's order.
        if (row.normalStem && written.insert(row.normalStem).second)
            ok = writeFile(dir + scene::textureLayerPath(row.normalStem), encodeKtx(normalMap(layer == 223, nameSeed(row.normalStem)))) && ok;
    }
    ok = writeFile(dir + "textures/sky.ktx", encodeKtx(skyCube())) && ok;
    ok = writeFile(dir + "textures/lava_heat.ktx", encodeKtx(lavaHeat())) && ok;
    ok = writeFile(dir + "textures/red.tga", redTga()) && ok;
    if (!reviewPng.empty()) {
        ok = stbi_write_png(reviewPng.c_str(), cols * cell, rows * cell, 4, sheet.data(), cols * cell * 4) != 0 && ok;
        // Placed beside the review sheet. Without a slash in the path, rfind gives npos, adding 1
        // wraps to 0, and the name is used with no folder.
        std::string section = reviewPng.substr(0, reviewPng.rfind('/') + 1) + "terrain_section.png";
        ok = writeTerrainSection(section, shown) && ok;
    }
    // Moved out last, because the terrain section above still reads it.
    if (shownOut) *shownOut = std::move(shown);
    return ok;
}

}  // namespace tools
