#pragma once
// What the renderer draws that moves between frames and is not chunk geometry, as one
// published iteration of the client logic thread left it. The logic thread fills the
// back slot without a lock and flips; the main thread copies the front slot once a frame.

#include <array>
#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace client {

struct EntityRenderRecord {
  core::Vec3 position{};  // interpolated world position
  uint16_t kind = 0;
  uint8_t cellLight = 0;  // sky light high nibble, block light low nibble
  uint64_t entityId = 0;
  uint8_t source = 0;     // 0 entityRecords, 1 extraEntityRecords
};

// Fields every figure shares come first, in the order the renderer reads them.
struct PlayerFigureRecord {
  core::Vec3 position{};
  uint64_t entityId = 0;
  float yaw = 0, pitch = 0;
  float armSwing = 0, death = 0;
  uint8_t cellLight = 0;
  uint16_t heldItem = 0;
  std::array<uint8_t, 4> armour{};  // helmet, chestplate, leggings, boots: 0 none, 1..11
  float swing = 0;
  uint8_t riding = 0;
  uint8_t flag = 0;
  char name[31] = {};
};

struct BasicFigureRecord {
  core::Vec3 position{};
  uint64_t entityId = 0;
  float yaw = 0;
  float armSwing = 0, death = 0;
  uint8_t cellLight = 0;
};

struct SwingFigureRecord {
  core::Vec3 position{};
  uint64_t entityId = 0;
  float yaw = 0;
  float armSwing = 0, death = 0;
  uint8_t cellLight = 0;
  uint16_t heldItem = 0;  // kind 4 only
  float swing = 0;
};

struct Kind5FigureRecord {
  core::Vec3 position{};
  uint64_t entityId = 0;
  float yaw = 0;
  uint8_t cellLight = 0;
  core::Vec3 velocity{};
  float swingTime = 0;
  uint8_t raw = 0;  // the two raw positions below are meaningful
  core::Vec3 previousPosition{}, currentPosition{};
  float previousYaw = 0, currentYaw = 0;
};

struct SignRenderRecord {
  int32_t x = 0, y = 0, z = 0;
  uint8_t rotation = 0;  // block id - 68
  uint8_t cellLight = 0;
  char lines[4][21] = {};
};

struct MoltenLayer {
  uint8_t metal = 0;
  uint32_t amount = 0;  // nuggets
  friend bool operator==(const MoltenLayer&, const MoltenLayer&) = default;
};

inline constexpr int kMaxMoltenLayers = 11;

struct SmelteryRenderRecord {
  int32_t minX = 0, minY = 0, minZ = 0;
  int32_t maxX = 0, maxY = 0, maxZ = 0;
  uint8_t layerCount = 0;
  std::array<MoltenLayer, kMaxMoltenLayers> layers{};
  uint8_t cellLight = 0;
};

struct TankRenderRecord {
  int32_t x = 0, y = 0, z = 0;
  float fill = 0;               // amount / 8,000
  uint8_t connectionMask = 0;   // +x, -x, +y, -y, +z, -z neighbours that are tanks
  uint8_t cellLight = 0;
};

struct PileRenderRecord {
  int32_t x = 0, y = 0, z = 0;
  uint8_t cellLight = 0;
  uint8_t itemCount = 0;  // 1..8
  uint8_t facing = 0;     // 0..3
  std::array<uint8_t, 8> ingots{};
};

// A fixed array with its count; only the first count records are meaningful.
template <class Record, int Capacity>
struct RecordArray {
  static constexpr int kCapacity = Capacity;
  std::array<Record, Capacity> records{};
  uint16_t count = 0;
};

inline constexpr size_t kMaxEntityRecords = 4096;

struct FrameSnapshot {
  core::Vec3 previousEye{}, currentEye{};
  uint64_t tickStamp = 0;  // steady-clock ns of the latest client tick
  float previousBobPhase = 0, currentBobPhase = 0;
  float previousBobAmplitude = 0, currentBobAmplitude = 0;
  uint8_t published = 0;   // set once this slot was published; never cleared

  std::vector<EntityRenderRecord> entityRecords;       // at most kMaxEntityRecords
  std::vector<EntityRenderRecord> extraEntityRecords;

  RecordArray<PlayerFigureRecord, 512> figuresKind1;
  RecordArray<SignRenderRecord, 96> signs;
  RecordArray<SmelteryRenderRecord, 4> smelteries;
  RecordArray<TankRenderRecord, 256> tanks;
  RecordArray<PileRenderRecord, 256> piles;
  RecordArray<BasicFigureRecord, 512> figuresKind3;
  RecordArray<BasicFigureRecord, 512> figuresKind9;
  RecordArray<SwingFigureRecord, 512> figuresKind4;
  RecordArray<SwingFigureRecord, 512> figuresKind8;
  RecordArray<Kind5FigureRecord, 512> figuresKind5;
};

// Header and published zero, lists empty (their storage kept), records zeroed, counts 0.
void initFrameSnapshot(FrameSnapshot& snapshot);

// The eye between the slot's two eye positions: alpha = (now - tickStamp) / (1/30 s),
// at most 1 and 0 when now is not after the stamp.
float snapshotAlpha(const FrameSnapshot& snapshot, uint64_t nowNs);

}  // namespace client
