#pragma once
// The two published SMAA lookup tables, compiled in from the build tree (made at build
// time from the system's three.js package by tools/smaa). The textures refer to them
// without a copy.
//  - area: 160 x 560 RG8, rows top first; the orthogonal areas in the left 80 columns,
//    the diagonal ones in the right 80, seven sub-sample offsets of 80 rows each.
//  - search: 64 x 16 R8, the distance a search adds in its last step (127 per pixel),
//    the left searches in columns 0..32 and the right ones from column 33.

#include <cstdint>

namespace app {

constexpr int kSmaaAreaW = 160, kSmaaAreaH = 560;
constexpr int kSmaaSearchW = 64, kSmaaSearchH = 16;

extern const uint8_t kSmaaAreaTable[kSmaaAreaW * kSmaaAreaH * 2];
extern const uint8_t kSmaaSearchTable[kSmaaSearchW * kSmaaSearchH];

}  // namespace app
