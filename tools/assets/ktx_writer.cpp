#include "tools/assets/ktx_writer.h"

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

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void pad4(std::vector<uint8_t>& out) {
    while (out.size() % 4) out.push_back(0);
}

}  // namespace

std::vector<uint8_t> encodeKtx(const KtxImage& image) {
    uint32_t glType = 0, glTypeSize = 1, glFormat = 0, glInternal = 0, glBase = 0;
    switch (image.format) {
        case KtxFormat::Bc1: glInternal = kGlCompressedRgbaS3tcDxt1; glBase = kGlRgba; break;
        case KtxFormat::Bc5: glInternal = kGlCompressedRgRgtc2; glBase = kGlRg; break;
        case KtxFormat::Rgba8: glType = kGlUnsignedByte; glFormat = kGlRgba; glInternal = kGlRgba8; glBase = kGlRgba; break;
        case KtxFormat::R8: glType = kGlUnsignedByte; glFormat = kGlRed; glInternal = kGlR8; glBase = kGlRed; break;
    }
    static const uint8_t kIdentifier[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(kIdentifier, kIdentifier + 12);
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
    for (const auto& level : image.levels) {
        // Cube maps give the size of one face; every other image the whole level.
        put32(out, static_cast<uint32_t>(level.empty() ? 0 : level[0].size()));
        for (const auto& face : level) {
            out.insert(out.end(), face.begin(), face.end());
            pad4(out);
        }
    }
    return out;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace tools
