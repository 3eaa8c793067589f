#pragma once
// Shared between the model maker and the texture painter: the skin textures of the box
// models are split into a 4 × 4 grid of regions, each painted as one kind of surface, and
// every box face of a model maps onto one whole region.

namespace tools {

inline constexpr int kAtlasGrid = 4;

// Texture coordinates (u0, v0, u1, v1) of a region, v = 0 at the top of the picture,
// inset by half a texel of a 64-texel texture so that neighbours do not bleed in.
struct UvRect {
    float u0, v0, u1, v1;
};

inline UvRect atlasRegion(int region) {
    const float cell = 1.0f / kAtlasGrid, inset = 0.5f / 64.0f;
    int col = region % kAtlasGrid, row = region / kAtlasGrid;
    return {col * cell + inset, row * cell + inset, (col + 1) * cell - inset, (row + 1) * cell - inset};
}

// Player skin regions.
enum PlayerRegion { kPlayerFace, kPlayerHair, kPlayerHeadSide, kPlayerSkin, kPlayerShirt, kPlayerShirtFront,
                    kPlayerTrousers, kPlayerShoes, kPlayerHand, kPlayerSleeve, kPlayerBelt };
// Cow hide regions.
enum CowRegion { kCowFace, kCowHide, kCowHideDark, kCowNose, kCowHorn, kCowHoof, kCowUdder };
// Pig skin regions.
enum PigRegion { kPigFace, kPigSkin, kPigSnout, kPigHoof, kPigSkinDark };
// Boat regions.
enum BoatRegion { kBoatPlanks, kBoatInner, kBoatRim };
// Bed regions.
enum BedRegion { kBedBlanket, kBedPillow, kBedFrame, kBedBlanketSide, kBedSheet };

}  // namespace tools
