#pragma once
// The glTF files the client loads at start-up, and the node names its lookups ask for.

#include <array>

namespace scene {

// Entity models, in loading order.
inline constexpr const char* kPlayerModelPath = "models/player-v2.gltf";
inline constexpr const char* kArmorModelPath = "models/player-flat.gltf";
inline constexpr const char* kDwarfModelPath = "models/dwarf.gltf";
inline constexpr const char* kCowModelPath = "models/cow-cubed.gltf";
inline constexpr const char* kPigModelPath = "models/pig.gltf";
inline constexpr const char* kBoatModelPath = "models/boat.gltf";

// The six jointed parts of a humanoid model (player, dwarf), in lookup order.
inline constexpr std::array<const char*, 6> kHumanoidPartNames = {"torso", "head", "arm.L", "arm.R", "leg.L", "leg.R"};

// The eight pieces of the armour model, in lookup order.
inline constexpr std::array<const char*, 8> kArmorPieceNames = {
    "helmet", "chestplate.M", "chestplate.L", "chestplate.R", "legging.L", "legging.R", "boot.L", "boot.R"};

// Item-model slots 0..10 (slots 1 and 2 share the sword file).
inline constexpr std::array<const char*, 11> kItemModelPaths = {
    "models/pickaxe.gltf",     "models/sword.gltf",    "models/sword.gltf",       "models/hoe.gltf",
    "models/pickaxe_head.gltf", "models/hoe_head.gltf", "models/sword_blade.gltf", "models/ingot.gltf",
    "models/axe.gltf",         "models/axe_head.gltf", "models/shovel.gltf"};

// Block-model slots 0..7; null where the slot is built in code (sapling) or cut from the bed.
inline constexpr std::array<const char*, 8> kBlockModelPaths = {
    "models/torch.gltf", "models/torchside.gltf", "models/sign.gltf", nullptr,
    "models/bed.gltf",   nullptr,                 nullptr,            "models/door.gltf"};

}  // namespace scene
