#pragma once
// Rivers cut into plains-like land: their course is the zero line of a warped
// low-frequency field, meandering around it with a varying width; the bed lies 1 to 4
// blocks below the water level, the banks rise from the water and the river fades out
// where the land around it is high. Pure functions of the column; three per-thread
// lattice caches share work between neighbouring columns.

#include <cstdint>

#include "worldgen/terrain.h"

namespace worldgen {

struct RiverProbe {
  float distance = 0;  // signed distance from the centre line, positive where the field grows
  float dirX = 1, dirZ = 0;  // unit vector across the river
};

struct MeanderCell {
  float offset = 0;       // lateral shift of the centre line in blocks
  float widthFactor = 0;  // scale of the channel width
};

// Distance limit of the river search that carveRivers uses.
inline constexpr float kRiverSearchDistance = 195.73f;

// The column's height after carving; may set col.bedBlock, ledgeBottom and ledgeTop.
float carveRivers(TerrainColumn& col, int32_t x, int32_t z);

// The terrain height of column (x, z) after river carving: terrainColumn, then
// carveRivers. What the caves, trees and spawn points call the column's height.
float carvedHeight(int32_t x, int32_t z);

float riverField(int32_t i, int32_t j);
bool nearestRiver(int32_t x, int32_t z, float maxDistance, RiverProbe& out);
MeanderCell meanderCell(int32_t i, int32_t j);
float riverMeander(double px, double pz, double tx, double tz, float& slope, float& widthFactor);
float reliefAt(double x, double z);
uint16_t riverBedBlock(int32_t x, int32_t z);

}  // namespace worldgen
