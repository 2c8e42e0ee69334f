#include "core/hash_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;
using Index = HashIndex<std::int32_t, std::uint32_t, NONE>;

// Random sets, replacements and removals against a plain map, over few enough targets that
// probe runs collide, wrap around the end of the table and are shifted back by removals.
TEST(HashIndex, AgreesWithAMapThroughGrowthRemovalsAndReplacements) {
    for (const std::int32_t spread : {40, 1000, 1 << 30}) {
        Index index;
        std::map<std::int32_t, std::uint32_t> model;
        std::mt19937 random(static_cast<std::uint32_t>(spread));
        for (int step = 0; step < 20000; ++step) {
            const auto target = static_cast<std::int32_t>(random() % spread) - spread / 4;
            const auto cell = static_cast<std::uint32_t>(random() % 64);
            switch (random() % 3) {
                case 0:
                case 1:
                    index.set(target, cell);
                    model[target] = cell;
                    break;
                default:
                    index.erase(target);
                    model.erase(target);
                    break;
            }
            const auto probe = static_cast<std::int32_t>(random() % spread) - spread / 4;
            const auto expected = model.find(probe);
            ASSERT_EQ(expected == model.end() ? NONE : expected->second, index.find(probe))
                << "spread " << spread << " step " << step;
        }
        for (const auto& [target, cell] : model) ASSERT_EQ(cell, index.find(target));
        index.clear();
        for (const auto& [target, cell] : model) ASSERT_EQ(NONE, index.find(target));
    }
}

}  // namespace
