#include "core/store/Corrections.hpp"

#include "StoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace vellorin {
namespace {

using testing_support::review;

TEST(Corrections, WhichLinesStandAndWhereTheirChainsBegin) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ReviewLogEntry> log = {
        review().at(10).card(1).grade(3),      // 0: corrected by 2
        review().at(10).card(2).grade(3),      // 1: shares 10; the chain means line 0
        review().at(20).card(1).grade(2).overrides(10),  // 2: corrected by 3
        review().at(30).card(1).grade(4).overrides(20),  // 3: stands, chain 3 -> 2 -> 0
        review().at(-0.0).card(5).grade(3),    // 4: corrected by 5 through 0.0
        review().at(40).card(5).grade(1).overrides(0.0), // 5: stands, its target is line 4
        review().at(50).card(6).grade(3).overrides(45),  // 6: target missing, its own root
        review().at(60).card(7).grade(0).overrides(50),  // 7: a cancelling correction of 6
        review().at(70).card(8).grade(3).overrides(nan), // 8: names no time
        review().at(80).card(9).grade(3).overrides(90),  // 9 and 10 name each other
        review().at(90).card(9).grade(3).overrides(80),  // 10
        review().at(95).card(9).grade(3).overrides(90),  // 11: stands, the loop stops
    };
    const Corrections corrections(log);
    std::vector<bool> stands;
    for (const ReviewLogEntry& entry : log)
        stands.push_back(corrections.stands(entry));
    EXPECT_EQ(stands, (std::vector<bool>{false, false, false, true, false, true, false, false, true, false,
                                         false, true}));
    EXPECT_TRUE(corrections.isOverridden(0.0));
    EXPECT_FALSE(corrections.isOverridden(nan));
    EXPECT_EQ(corrections.root(3), 0u);
    EXPECT_EQ(corrections.root(5), 4u);
    EXPECT_EQ(corrections.root(6), 6u);
    EXPECT_EQ(corrections.root(8), 8u);
    EXPECT_EQ(corrections.root(0), 0u);
    EXPECT_EQ(corrections.root(11), 9u);

    const Corrections none({review().at(1).card(1).grade(3)});
    EXPECT_FALSE(none.isOverridden(1));
}

} // namespace
} // namespace vellorin
