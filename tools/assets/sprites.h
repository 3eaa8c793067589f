#pragma once
// Pixel sprites of the items: 16 × 16 cells, one character per cell, drawn by the texture
// painter (4 × 4 texels a cell) and extruded cell by cell into the tool models.
//   '.' empty   'H' material   'h' material, dark   'L' material, light   'S' handle   's' handle, dark
//   'G' grip or guard (second material of swords)   other letters: colours of the sprite's own palette

#include <array>

namespace tools {

using Sprite = std::array<const char*, 16>;

// Tools stand upright, handle in column 7, so the model's handle runs along y at x = 0.
inline constexpr Sprite kPickaxeSprite = {
    "...LLLLLLLLL....",
    ".LLHHHHHHHHHLL..",
    "LHHhh..S..hhHHL.",
    "Hhh....S....hhH.",
    "Hh.....S.....hH.",
    "h......S......h.",
    ".......S........",
    ".......s........",
    ".......S........",
    ".......S........",
    ".......s........",
    ".......S........",
    ".......S........",
    ".......s........",
    ".......S........",
    "................"};

inline constexpr Sprite kHoeSprite = {
    "..LLLLLL........",
    ".LHHHHHHS.......",
    "LHHhhhhsS.......",
    "Hhh....S........",
    "Hh.....S........",
    "h......S........",
    ".......s........",
    ".......S........",
    ".......S........",
    ".......s........",
    ".......S........",
    ".......S........",
    ".......s........",
    ".......S........",
    ".......S........",
    "................"};

inline constexpr Sprite kAxeSprite = {
    "...LLL.S........",
    "..LHHHHSS.......",
    ".LHHHHHSS.......",
    "LHHHHHHS........",
    "HHHHHhhS........",
    "hHHhh..S........",
    ".hh....s........",
    ".......S........",
    ".......S........",
    ".......s........",
    ".......S........",
    ".......S........",
    ".......s........",
    ".......S........",
    ".......S........",
    "................"};

inline constexpr Sprite kShovelSprite = {
    "......LLL.......",
    ".....LHHHh......",
    ".....LHHHh......",
    ".....LHHHh......",
    ".....LHHHh......",
    "......hHh.......",
    ".......S........",
    ".......s........",
    ".......S........",
    ".......S........",
    ".......s........",
    ".......S........",
    "......sSs.......",
    "......S.S.......",
    "......sss.......",
    "................"};

inline constexpr Sprite kSwordSprite = {
    ".......L........",
    "......HLH.......",
    "......HLh.......",
    "......HLh.......",
    "......HLh.......",
    "......HLh.......",
    "......HLh.......",
    "......HLh.......",
    "......HLh.......",
    "....GGGGGGG.....",
    ".......S........",
    ".......s........",
    ".......S........",
    "......GGG.......",
    "................",
    "................"};

}  // namespace tools
