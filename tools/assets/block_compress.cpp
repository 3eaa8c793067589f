/*
 * Turns pictures into 4 × 4 texel blocks for the GPU and turns BC1 blocks back into texels. The
 * encoders walk the picture block by block, copy each block into a small buffer and write its
 * bytes in row order: 8 per block for BC1, 16 for BC5. A BC1 block with a texel of alpha under 128
 * takes the hand-written three-colour path, while the others go to stb_dxt. The order of the two
 * stored end colours selects the mode, so encoder and decoder both depend on it.
 */
#include "tools/assets/block_compress.h"

#include <stb/stb_dxt.h>

#include <algorithm>
#include <cstring>

namespace tools {
namespace {

// Adding 127 before the division rounds to the nearest step instead of down: r = 128 gives 4095 /
// 255 = 16.
uint16_t to565(int r, int g, int b) {
    return static_cast<uint16_t>(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
}

// Repeats the high bits in the low ones so that the ends of the range survive: a red of 31 becomes
// 248 | 7 = 255, and 16 becomes 132.
void from565(uint16_t c, int out[3]) {
    int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    out[0] = (r << 3) | (r >> 2);
    out[1] = (g << 2) | (g >> 4);
    out[2] = (b << 3) | (b >> 2);
}

// A block with transparent texels: three-colour mode (colour0 <= colour1), index 3 = transparent.
void punchThroughBlock(uint8_t* dest, const uint8_t* px) {
    // The end colours are the darkest and the brightest opaque texels by weighted brightness.
    // Transparent texels are left out, so their hidden colour cannot pull the palette.
    int lo = -1, hi = -1;
    float loKey = 1e9f, hiKey = -1e9f;
    for (int i = 0; i < 16; ++i) {
        if (px[i * 4 + 3] < 128) continue;
        float key = px[i * 4] * 0.3f + px[i * 4 + 1] * 0.59f + px[i * 4 + 2] * 0.11f;
        if (key < loKey) { loKey = key; lo = i; }
        if (key > hiKey) { hiKey = key; hi = i; }
    }
    // A block without opaque texels keeps both colours at 0. They are equal, so it is still in
    // three-colour mode, and each index below stays 3.
    uint16_t c0 = 0, c1 = 0;
    if (lo >= 0) {
        c0 = to565(px[lo * 4], px[lo * 4 + 1], px[lo * 4 + 2]);
        c1 = to565(px[hi * 4], px[hi * 4 + 1], px[hi * 4 + 2]);
        // Brightness order need not match the numeric order of the packed values, and the mode
        // depends on the latter.
        if (c0 > c1) std::swap(c0, c1);
    }
    int p[3][3];
    from565(c0, p[0]);
    from565(c1, p[1]);
    // Rebuilds the palette from the packed colours, not the source texels, so the search below
    // measures the error that a decoder will show.
    for (int k = 0; k < 3; ++k) p[2][k] = (p[0][k] + p[1][k]) / 2;
    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t index = 3;
        if (px[i * 4 + 3] >= 128) {
            int best = 1 << 30;
            for (uint32_t k = 0; k < 3; ++k) {
                int d = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    int e = px[i * 4 + ch] - p[k][ch];
                    d += e * e;
                }
                if (d < best) { best = d; index = k; }
            }
        }
        // Two bits a texel, the first texel lowest: texel 5 fills bits 10 and 11.
        indices |= index << (2 * i);
    }
    dest[0] = static_cast<uint8_t>(c0);
    dest[1] = static_cast<uint8_t>(c0 >> 8);
    dest[2] = static_cast<uint8_t>(c1);
    dest[3] = static_cast<uint8_t>(c1 >> 8);
    for (int i = 0; i < 4; ++i) dest[4 + i] = static_cast<uint8_t>(indices >> (8 * i));
}

// Gathers one 4 × 4 block, repeating the last row and column of levels under 4 texels.
template <int Channels>
void gather(const std::vector<uint8_t>& src, int width, int height, int bx, int by, uint8_t* out) {
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Clamping to the last texel repeats the edge: in a level 2 texels wide the columns
            // read are 0, 1, 1, 1.
            int sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
            std::memcpy(out + (y * 4 + x) * Channels, &src[(static_cast<size_t>(sy) * width + sx) * Channels], Channels);
        }
}

}  // namespace

std::vector<uint8_t> compressBc1(const std::vector<uint8_t>& rgba, int width, int height) {
    // Rounds up so that a partly filled block is still stored: a width of 6 gives 9 / 4 = 2
    // blocks.
    int bw = (width + 3) / 4, bh = (height + 3) / 4;
    std::vector<uint8_t> out(static_cast<size_t>(bw) * bh * 8);
    uint8_t block[64];
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            gather<4>(rgba, width, height, bx, by, block);
            bool holes = false;
            // This threshold must equal the one in punchThroughBlock, or a block could be sent
            // there without holes or miss its transparent texels.
            for (int i = 0; i < 16; ++i) holes = holes || block[i * 4 + 3] < 128;
            uint8_t* dest = &out[(static_cast<size_t>(by) * bw + bx) * 8];
            if (holes) {
                punchThroughBlock(dest, block);
            } else {
                stb_compress_dxt_block(dest, block, 0, STB_DXT_HIGHQUAL);
                // Equal end points would read as three-colour mode; index 3 there is transparent.
                uint16_t c0 = static_cast<uint16_t>(dest[0] | dest[1] << 8), c1 = static_cast<uint16_t>(dest[2] | dest[3] << 8);
                // Zeroed indices make each texel use colour 0, which is opaque in either mode.
                if (c0 <= c1) std::memset(dest + 4, 0, 4);
            }
        }
    return out;
}

std::vector<uint8_t> compressBc5(const std::vector<uint8_t>& rg, int width, int height) {
    int bw = (width + 3) / 4, bh = (height + 3) / 4;
    std::vector<uint8_t> out(static_cast<size_t>(bw) * bh * 16);
    uint8_t block[32];
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            gather<2>(rg, width, height, bx, by, block);
            stb_compress_bc5_block(&out[(static_cast<size_t>(by) * bw + bx) * 16], block);
        }
    return out;
}

std::vector<uint8_t> decodeBc1(const std::vector<uint8_t>& blocks, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    int bw = (width + 3) / 4, bh = (height + 3) / 4;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const uint8_t* b = &blocks[(static_cast<size_t>(by) * bw + bx) * 8];
            uint16_t c0 = static_cast<uint16_t>(b[0] | b[1] << 8), c1 = static_cast<uint16_t>(b[2] | b[3] << 8);
            int p[4][4];
            from565(c0, p[0]);
            from565(c1, p[1]);
            p[0][3] = p[1][3] = 255;
            for (int k = 0; k < 3; ++k) {
                if (c0 > c1) {
                    // With c0 > c1 the two extra colours lie a third and two thirds of the way
                    // between the ends, and the block is fully opaque.
                    p[2][k] = (2 * p[0][k] + p[1][k]) / 3;
                    p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
                } else {
                    p[2][k] = (p[0][k] + p[1][k]) / 2;
                    p[3][k] = 0;
                }
            }
            p[2][3] = 255;
            p[3][3] = c0 > c1 ? 255 : 0;
            uint32_t idx = static_cast<uint32_t>(b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24);
            for (int i = 0; i < 16; ++i) {
                int x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // Drops the padding texels of blocks that reach past the right or bottom edge.
                if (x >= width || y >= height) continue;
                const int* c = p[(idx >> (2 * i)) & 3];
                for (int ch = 0; ch < 4; ++ch) out[(static_cast<size_t>(y) * width + x) * 4 + ch] = static_cast<uint8_t>(c[ch]);
            }
        }
    return out;
}

}  // namespace tools
