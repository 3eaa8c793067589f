#pragma once
// Where the build wrote the asset set, and small readers of its formats for the tests.

#include "tests/support/build_paths.h"
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace assettest {

inline std::filesystem::path assetDir() { return QUARVEL_ASSET_DIR; }

struct KtxFile {
    bool ok = false;
    uint32_t glType = 0, glFormat = 0, glInternalFormat = 0, width = 0, height = 0, depth = 0, arrayElements = 0, faces = 0;
    // levels[mip][face]
    std::vector<std::vector<std::vector<uint8_t>>> levels;
};

// Parses a KTX (version 1) file the way a loader must: header, then per level its size and
// the faces' data, each padded to four bytes; anything short or inconsistent is not ok.
KtxFile parseKtx(const std::vector<uint8_t>& bytes);

// BC1 blocks to RGBA8.
std::vector<uint8_t> decodeBc1(const std::vector<uint8_t>& blocks, int width, int height);

}  // namespace assettest
