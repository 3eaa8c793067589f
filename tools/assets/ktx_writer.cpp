/*
 * Builds a KTX 1 file in memory and writes byte vectors to disk. The encoder maps the image format
 * to OpenGL values, writes a 64-byte header, then adds each mip level as a size followed by its
 * faces. Because header, sizes and faces each fill a multiple of four bytes, each size field
 * starts aligned.
 */
#include "tools/assets/ktx_writer.h"

#include <algorithm>
#include <cstdio>

namespace tools {
namespace {

// OpenGL enumerants the file header names its format with.
constexpr uint32_t kGlUnsignedByte = 0x1401;
constexpr uint32_t kGlRed = 0x1903;
constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kGlRg = 0x8227;
constexpr uint32_t kGlR8 = 0x8229;
constexpr uint32_t kGlRgba8 = 0x8058;
constexpr uint32_t kGlCompressedRgbaS3tcDxt1 = 0x83F1;
constexpr uint32_t kGlCompressedRgRgtc2 = 0x8DBD;

// Writes the low byte first whatever the machine's own byte order, which fits the byte-order mark
// in the header.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void pad4(std::vector<uint8_t>& out) {
    while (out.size() % 4) out.push_back(0);
}

}  // namespace

std::vector<uint8_t> encodeKtx(const KtxImage& image) {
    // Block-compressed formats keep type and format at 0, as KTX asks; the internal format alone
    // describes them.
    uint32_t glType = 0, glTypeSize = 1, glFormat = 0, glInternal = 0, glBase = 0;
    switch (image.format) {
        case KtxFormat::Bc1: glInternal = kGlCompressedRgbaS3tcDxt1; glBase = kGlRgba; break;
        case KtxFormat::Bc5: glInternal = kGlCompressedRgRgtc2; glBase = kGlRg; break;
        case KtxFormat::Rgba8: glType = kGlUnsignedByte; glFormat = kGlRgba; glInternal = kGlRgba8; glBase = kGlRgba; break;
        case KtxFormat::R8: glType = kGlUnsignedByte; glFormat = kGlRed; glInternal = kGlR8; glBase = kGlRed; break;
    }
    static const uint8_t kIdentifier[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(kIdentifier, kIdentifier + 12);
    // The byte-order mark: it lands in the file as 01 02 03 04, which tells readers that the
    // fields are little-endian.
    put32(out, 0x04030201);
    put32(out, glType);
    put32(out, glTypeSize);
    put32(out, glFormat);
    put32(out, glInternal);
    put32(out, glBase);
    put32(out, image.width);
    put32(out, image.height);
    put32(out, 0);  // depth
    put32(out, 0);  // not an array
    put32(out, image.faces);
    put32(out, static_cast<uint32_t>(image.levels.size()));
    put32(out, 0);  // no key/value data
    // Rows of texels are padded to four bytes, as other readers of the format expect; the
    // caller's levels hold them tight. Compressed levels are whole blocks already.
    const uint32_t texelBytes = image.format == KtxFormat::Rgba8 ? 4 : image.format == KtxFormat::R8 ? 1 : 0;
    for (size_t mip = 0; mip < image.levels.size(); ++mip) {
        const auto& level = image.levels[mip];
        // Each mip halves the width but never goes below one texel. An R8 level 2 texels wide has
        // rows of 2 bytes, padded to 4.
        const size_t row = size_t{std::max<uint32_t>(1, image.width >> mip)} * texelBytes;
        const size_t paddedRow = (row + 3) & ~size_t{3};
        // Counts the rows and scales them to the padded width: a 2 × 2 R8 face of 4 bytes is 2
        // rows, so 8 bytes. Compressed data has texelBytes 0 and keeps its size.
        auto paddedSize = [&](size_t tight) { return texelBytes && row ? tight / row * paddedRow : tight; };
        // Cube maps give the size of one face; every other image the whole level.
        put32(out, static_cast<uint32_t>(level.empty() ? 0 : paddedSize(level[0].size())));
        for (const auto& face : level) {
            if (texelBytes && row != paddedRow) {
                // Copies whole rows only; a remainder shorter than a row is not written.
                for (size_t at = 0; at + row <= face.size(); at += row) {
                    out.insert(out.end(), face.begin() + static_cast<long>(at), face.begin() + static_cast<long>(at + row));
                    out.insert(out.end(), paddedRow - row, 0);
                }
            } else {
                out.insert(out.end(), face.begin(), face.end());
            }
            pad4(out);
        }
    }
    return out;
}

// Creates or replaces the file; its directory must exist already. Closing can fail too, when
// buffered bytes are flushed, so its result counts, and fclose comes first in the test so that the
// file is closed even after a short write.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace tools
