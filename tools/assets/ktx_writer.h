#pragma once
// A small writer of KTX (version 1) texture files: 2D images or cube maps with a mip chain.

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

enum class KtxFormat { Bc1, Bc5, Rgba8, R8 };

struct KtxImage {
    KtxFormat format = KtxFormat::Rgba8;
    uint32_t width = 0, height = 0;
    uint32_t faces = 1;  // 6 for a cube map
    // levels[mip][face]: the level's bytes, compressed blocks or rows of texels.
    std::vector<std::vector<std::vector<uint8_t>>> levels;
};

// The whole file in memory.
std::vector<uint8_t> encodeKtx(const KtxImage& image);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tools
