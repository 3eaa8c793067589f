#pragma once
// What a broken block leaves behind, and the random source of the drop rules.

#include <cstdint>

namespace world {

// The item a broken block drops (0 = nothing); oriented variants drop their base block.
// Grass foliage and gravel draw from threadRandom. Ids of 250 or more drop nothing.
uint16_t blockDropItem(uint16_t block);

// A per-thread counter mixed with the steady clock through the SplitMix64 finaliser;
// threads never share state, and no seed is kept anywhere.
uint32_t threadRandom();
// One chance in n; always true for n below 2.
bool randomChance(uint32_t n);

}  // namespace world
