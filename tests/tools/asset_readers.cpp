/*
 * Turns KTX file bytes and BC1 blocks into plain vectors that tests can inspect. parseKtx splits a
 * file into levels and faces; the bytes of one BC1 face can then go to decodeBc1, which gives RGBA
 * rows. Neither keeps state between calls.
 */
#include "tests/tools/asset_dir.h"

#include <cstring>

namespace assettest {

KtxFile parseKtx(const std::vector<uint8_t>& bytes) {
    static const uint8_t kId[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
    KtxFile k;
    // 64 bytes cover the identifier and the thirteen 32-bit words after it, so the header reads
    // below cannot run short and their results go unchecked.
    if (bytes.size() < 64 || std::memcmp(bytes.data(), kId, 12) != 0) return k;
    size_t at = 12;
    auto u32 = [&](uint32_t& v) {
        if (at + 4 > bytes.size()) return false;
        v = static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
        at += 4;
        return true;
    };
    uint32_t endian, typeSize, base, mips, kv;
    u32(endian);
    u32(k.glType);
    u32(typeSize);
    u32(k.glFormat);
    u32(k.glInternalFormat);
    u32(base);
    u32(k.width);
    u32(k.height);
    u32(k.depth);
    u32(k.arrayElements);
    u32(k.faces);
    u32(mips);
    u32(kv);
    if (endian != 0x04030201 || k.faces == 0 || mips == 0 || mips > 16) return k;
    at += kv;
    for (uint32_t m = 0; m < mips; ++m) {
        uint32_t size;
        if (!u32(size)) return k;
        std::vector<std::vector<uint8_t>> faces;
        for (uint32_t f = 0; f < k.faces; ++f) {
            if (at + size > bytes.size()) return k;
            faces.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
            // Faces are padded to four bytes in the file: a size of 5 moves on by 8, while the
            // copy above keeps 5.
            at += (size + 3) & ~3u;
        }
        k.levels.push_back(std::move(faces));
    }
    // Trailing bytes fail the file too. Levels read before an early return stay in k, so callers
    // go by ok.
    k.ok = at == bytes.size();
    return k;
}

std::vector<uint8_t> decodeBc1(const std::vector<uint8_t>& blocks, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    int bw = (width + 3) / 4;
    auto expand = [](uint16_t c, int rgb[3]) {
        rgb[0] = ((c >> 11) << 3) | (c >> 13);
        rgb[1] = (((c >> 5) & 63) << 2) | (((c >> 5) & 63) >> 4);
        rgb[2] = ((c & 31) << 3) | ((c & 31) >> 2);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* b = &blocks[(static_cast<size_t>(y / 4) * bw + x / 4) * 8];
            uint16_t c0 = static_cast<uint16_t>(b[0] | b[1] << 8), c1 = static_cast<uint16_t>(b[2] | b[3] << 8);
            int p0[3], p1[3];
            expand(c0, p0);
            expand(c1, p1);
            int i = (x % 4) + 4 * (y % 4);
            // Two bits a texel, lowest first: x 5, y 2 gives i 9, so byte b[6] shifted by 2.
            int index = (b[4 + i / 4] >> (2 * (i % 4))) & 3;
            uint8_t* o = &out[(static_cast<size_t>(y) * width + x) * 4];
            o[3] = 255;
            for (int c = 0; c < 3; ++c) {
                // The order of the packed endpoints picks the palette: c0 > c1 gives two blends by
                // thirds, otherwise one midpoint and a transparent black.
                int v = index == 0 ? p0[c] : index == 1 ? p1[c]
                        : c0 > c1 ? (index == 2 ? (2 * p0[c] + p1[c]) / 3 : (p0[c] + 2 * p1[c]) / 3)
                                  : (index == 2 ? (p0[c] + p1[c]) / 2 : 0);
                o[c] = static_cast<uint8_t>(v);
            }
            if (c0 <= c1 && index == 3) o[3] = 0;
        }
    return out;
}

}  // namespace assettest
