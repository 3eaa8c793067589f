// Molten pools: melting, the alloy table, layer picks, casting draws and pouring off.

#include <gtest/gtest.h>

#include <vector>

#include "machinery/molten_pool.h"

namespace {

using machinery::MoltenLayer;
using machinery::MoltenPool;

MoltenPool poolOf(std::vector<MoltenLayer> layers) {
  MoltenPool p;
  for (const MoltenLayer& l : layers) p.layers[p.count++] = l;
  return p;
}

std::vector<MoltenLayer> layersOf(const MoltenPool& p) {
  std::vector<MoltenLayer> out(p.layers.begin(), p.layers.begin() + p.count);
  for (int i = p.count; i < machinery::kPoolEntries; ++i) EXPECT_EQ(p.layers[i], MoltenLayer{}) << "entry " << i;
  return out;
}

TEST(MoltenPool, EachAlloyRowReactsInEitherOrderAndNothingElseDoes) {
  struct Case {
    std::vector<MoltenLayer> before;
    std::vector<MoltenLayer> after;
  };
  const std::vector<Case> cases = {
      {{{3, 30}, {4, 10}}, {{6, 40}}},              // copper + tin -> bronze
      {{{4, 10}, {3, 30}}, {{6, 40}}},              // the same pair upside down
      {{{2, 30}, {3, 10}}, {{7, 40}}},              // gold + copper -> rose gold
      {{{5, 5}, {1, 7}}, {{8, 10}, {1, 2}}},        // cobalt + iron -> blue steel, iron left
      {{{1, 16}, {10, 1}}, {{1, 8}, {9, 9}}},       // iron + carbon -> steel above the iron
      {{{2, 30}, {4, 10}}, {{2, 30}, {4, 10}}},     // gold and tin do not react
      {{{3, 2}, {4, 5}}, {{3, 2}, {4, 5}}},         // too little copper for one reaction
      {{{6, 40}, {2, 9}}, {{6, 40}, {2, 9}}},       // products do not react further
      // The lower pair first; the tin above is left.
      {{{2, 30}, {3, 10}, {4, 10}}, {{7, 40}, {4, 10}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    MoltenPool p = poolOf(cases[i].before);
    const bool reacted = machinery::alloyPool(p);
    EXPECT_EQ(layersOf(p), cases[i].after) << "case " << i;
    EXPECT_EQ(reacted, cases[i].before != cases[i].after) << "case " << i;
  }
}

TEST(MoltenPool, MeltingCopperOntoTinMakesOneBronzeLayer) {
  MoltenPool p = poolOf({{4, 9}});
  machinery::addToPool(p, 3, 27);
  EXPECT_EQ(layersOf(p), (std::vector<MoltenLayer>{{4, 9}, {3, 27}}));
  EXPECT_TRUE(machinery::alloyPool(p));
  EXPECT_EQ(layersOf(p), (std::vector<MoltenLayer>{{6, 36}}));

  // A product that already has a layer grows it, capped.
  MoltenPool q = poolOf({{6, 104'970}, {3, 30}, {4, 10}});
  machinery::alloyPool(q);
  EXPECT_EQ(layersOf(q), (std::vector<MoltenLayer>{{6, 104'976}}));
}

TEST(MoltenPool, MeltingPastTheCapPoursOffFromTheTop) {
  MoltenPool p = poolOf({{1, 100'000}, {2, 4'000}});
  machinery::addToPool(p, 2, 5'000);  // the metal just melted is on top: it is what is lost
  EXPECT_EQ(layersOf(p), (std::vector<MoltenLayer>{{1, 100'000}, {2, 4'976}}));
  machinery::addToPool(p, 5, 200'000);  // a new top layer, capped, then poured off whole
  EXPECT_EQ(layersOf(p), (std::vector<MoltenLayer>{{1, 100'000}, {2, 4'976}}));
  EXPECT_EQ(machinery::poolTotal(p), machinery::kMaxPoolUnits);

  MoltenPool q = poolOf({{1, 1000}, {2, 300}, {3, 200}});
  machinery::trimPool(q, 1100);
  EXPECT_EQ(layersOf(q), (std::vector<MoltenLayer>{{1, 1000}, {2, 100}}));
}

TEST(MoltenPool, LayerPicks) {
  const std::vector<MoltenLayer> abc = {{1, 1}, {2, 2}, {4, 4}};  // no pair reacts
  struct Case {
    std::vector<MoltenLayer> before;
    int index;
    std::vector<MoltenLayer> after;
  };
  const std::vector<Case> cases = {
      {abc, 2, {{4, 4}, {1, 1}, {2, 2}}},  // the top goes to the bottom
      {abc, 0, {{2, 2}, {1, 1}, {4, 4}}},  // a lower layer trades with the one above
      {abc, 1, {{1, 1}, {4, 4}, {2, 2}}},
      {abc, 3, abc},                        // past the top
      {{{1, 5}}, 0, {{1, 5}}},              // one layer
      {{{1, 5}, {2, 6}}, 1, {{2, 6}, {1, 5}}},
      {{{1, 5}, {2, 6}}, 0, {{2, 6}, {1, 5}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    MoltenPool p = poolOf(cases[i].before);
    machinery::reorderPool(p, cases[i].index);
    EXPECT_EQ(layersOf(p), cases[i].after) << "case " << i;
  }
}

TEST(MoltenPool, CastingTheLastOfAMiddleLayerLetsItsNeighboursReact) {
  MoltenPool p = poolOf({{3, 30}, {1, 9}, {4, 10}});
  machinery::drawFromPool(p, 1, 4);
  EXPECT_EQ(layersOf(p), (std::vector<MoltenLayer>{{3, 30}, {1, 5}, {4, 10}}));
  machinery::drawFromPool(p, 1, 5);
  EXPECT_EQ(layersOf(p), (std::vector<MoltenLayer>{{6, 40}}));
  machinery::drawFromPool(p, 0, 40);
  EXPECT_EQ(p.count, 0);
}

}  // namespace
