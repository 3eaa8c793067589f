/*
 * Keeps the fixed table that turns a sound id into a file, the stretches of it to play, and the
 * loop and stream flags, plus the count of a row's real stretches. The id is nothing but the row's
 * position, so moving or inserting a row changes what every later id plays. soundTable gives
 * access to the whole table and sliceCount reads one row of it. All of it is constant data, so
 * there is no order of calls to keep.
 */
#include "audio/sound_table.h"

namespace audio {
namespace {

// Slices left out of a row are zero-filled, and that {0, 0} is the end mark sliceCount looks for.
// Rows may share a file and differ only in their times: 21 plays 1.65 to 2.15 s of the same
// recording from which 22 plays 3.562 to 4.06 s. A row too many fails to compile, but a row too
// few compiles and leaves a null file name at the end.
constexpr std::array<SoundDef, kSoundCount> kSounds = {{
    /*  0 */ {"walking_1_dirt.ogg", {{{1.834f, 2.09f}, {3.405f, 3.76f}, {4.944f, 5.26f}, {6.536f, 6.85f}}}, 0, 0},
    /*  1 */ {"walking_2_wood.ogg", {{{1.859f, 2.26f}, {3.694f, 4.63f}, {5.548f, 6.47f}, {7.391f, 7.63f}}}, 0, 0},
    /*  2 */ {"walking_3_stone.ogg", {{{1.857f, 2.17f}, {3.703f, 4.05f}, {5.552f, 5.83f}, {7.419f, 7.71f}}}, 0, 0},
    /*  3 */ {"walking_1_grass.ogg", {{{1.834f, 2.08f}, {3.403f, 3.76f}, {4.94f, 5.25f}, {6.52f, 6.85f}}}, 0, 0},
    /*  4 */ {"walking_4_leaf.ogg", {{{1.852f, 2.39f}, {3.707f, 4.27f}, {5.559f, 6.07f}, {7.368f, 7.92f}, {9.256f, 9.78f}}}, 0, 0},
    /*  5 */ {"walking_3_stone.ogg", {{{1.857f, 2.17f}, {3.703f, 4.05f}, {5.552f, 5.83f}, {7.419f, 7.71f}}}, 0, 0},
    /*  6 */ {"mining_3_dirt.ogg", {{{0.022f, 0.29f}, {0.356f, 0.76f}, {0.873f, 1.41f}}}, 0, 0},
    /*  7 */ {"mining_1_wood.ogg", {{{1.831f, 2.04f}, {3.692f, 3.96f}, {5.555f, 5.76f}, {7.348f, 8.96f}, {9.167f, 10.16f}}}, 0, 0},
    /*  8 */ {"mining_2_stone.ogg", {{{1.878f, 2.33f}, {3.716f, 4.26f}, {5.53f, 5.89f}, {7.399f, 7.78f}, {9.254f, 9.59f}}}, 0, 0},
    /*  9 */ {"mining_4_leaf.ogg", {{{1.847f, 2.2f}, {3.691f, 4.14f}, {5.527f, 5.97f}, {7.386f, 7.87f}, {9.24f, 9.62f}}}, 0, 0},
    /* 10 */ {"mining_2_stone.ogg", {{{1.878f, 2.33f}, {3.716f, 4.26f}, {5.53f, 5.89f}, {7.399f, 7.78f}, {9.254f, 9.59f}}}, 0, 0},
    /* 11 */ {"dirt_break_and_place.ogg", {{{0.031f, 0.25f}}}, 0, 0},
    /* 12 */ {"wood_break_and_place.ogg", {{{1.865f, 1.99f}, {3.695f, 3.8f}, {5.533f, 5.69f}, {7.375f, 7.56f}}}, 0, 0},
    /* 13 */ {"stone_break_and_place.ogg", {{{1.839f, 1.96f}, {3.682f, 3.82f}, {5.532f, 5.67f}}}, 0, 0},
    /* 14 */ {"sand_break_and_place.ogg", {{{0.031f, 0.25f}}}, 0, 0},
    /* 15 */ {"grass_break_and_place.ogg", {{{0.0f, 0.47f}}}, 0, 0},
    /* 16 */ {"grass_break_and_place.ogg", {{{0.0f, 0.311f}}}, 0, 0},
    /* 17 */ {"grass_break_and_place.ogg", {{{0.0f, 0.47f}}}, 0, 0},
    /* 18 */ {"stone_break_and_place.ogg", {{{1.839f, 1.96f}, {3.682f, 3.82f}, {5.532f, 5.67f}}}, 0, 0},
    /* 19 */ {"block_pickup_2.ogg", {{{1.839f, 2.0f}, {3.699f, 3.83f}, {5.511f, 5.63f}}}, 0, 0},
    /* 20 */ {"wavedash_sound.ogg", {{{1.826f, 2.15f}, {3.686f, 4.12f}}}, 0, 0},
    /* 21 */ {"player_inbound_damage.ogg", {{{1.65f, 2.15f}}}, 0, 0},
    /* 22 */ {"player_inbound_damage.ogg", {{{3.562f, 4.06f}}}, 0, 0},
    /* 23 */ {"player_fall_dmg.ogg", {{{0.493f, 0.95f}}}, 0, 0},
    /* 24 */ {"player_outbound_damage_2.ogg", {{{1.813f, 2.08f}, {3.698f, 3.94f}}}, 0, 0},
    /* 25 */ {"player_outbound_damage_2.ogg", {{{5.515f, 5.83f}, {7.352f, 7.66f}}}, 0, 0},
    /* 26 */ {"player_outbound_damage.ogg", {{{5.531f, 7.65f}}}, 0, 0},
    /* 27 */ {"wind_sound.ogg", {{{0.0f, 25.3f}}}, 1, 0},
    /* 28 */ {"eating_food_4.ogg", {{{1.863f, 2.21f}, {3.696f, 4.11f}, {5.541f, 5.83f}}}, 0, 0},
    /* 29 */ {"eating_food_4.ogg", {{{7.404f, 7.68f}}}, 0, 0},
    /* 30 */ {"lava_place_and_pickup.ogg", {{{1.815f, 2.4f}, {5.544f, 6.12f}}}, 0, 0},
    /* 31 */ {"lava_place_and_pickup.ogg", {{{3.717f, 4.28f}, {5.544f, 6.12f}}}, 0, 0},
    /* 32 */ {"swimming.ogg", {{{1.969f, 3.13f}, {3.805f, 4.85f}, {5.555f, 6.61f}}}, 0, 0},
    /* 33 */ {"under_water.ogg", {{{0.0f, 67.4f}}}, 1, 1},
    /* 34 */ {"ocean.ogg", {{{0.0f, 303.7f}}}, 1, 1},
    /* 35 */ {"running_water.ogg", {{{0.17f, 555.12f}}}, 1, 1},
    /* 36 */ {"flint_and_steel.ogg", {{{1.798f, 2.04f}, {3.692f, 4.04f}, {5.488f, 5.78f}}}, 0, 0},
}};

}  // namespace

// The reference stays valid for the whole run, and the table is built at compile time, so other
// static initialisers can read it too.
const std::array<SoundDef, kSoundCount>& soundTable() { return kSounds; }

// Counts up to the first {0, 0}, so row 0 gives 4 and row 4 gives 5. A gap between real slices
// would hide the ones after it.
int sliceCount(const SoundDef& def) {
    // A slice may start at 0 as long as its end is not 0: row 15 with {0, 0.47} counts as one. The
    // size test comes first so that a row using all eight slices ends at 8 without a read past the
    // array.
    int n = 0;
    while (n < static_cast<int>(def.slices.size()) && (def.slices[n].start != 0.0f || def.slices[n].end != 0.0f)) ++n;
    return n;
}

}  // namespace audio
