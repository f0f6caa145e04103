#include "core/base/Parallel.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace vellorin {
namespace {

TEST(ParallelTest, RunsEveryIndexOnceAndJoinsBeforeReturning) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}}) {
        std::vector<std::atomic<int>> runs(count);
        Parallel::forEach(count, [&](size_t i) { runs[i] += 1; });
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << "index " << i << " of " << count;
    }
}

TEST(ParallelTest, RethrowsTheLowestIndexThatFailedAfterAllEnded) {
    std::atomic<int> finished{0};
    try {
        Parallel::forEach(5, [&](size_t i) {
            if (i == 1 || i == 3) throw std::runtime_error("index " + std::to_string(i));
            finished += 1;
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "index 1");
    }
    EXPECT_EQ(finished.load(), 3);
}

TEST(ParallelTest, WorkersFollowTheItemsWithinTheCores) {
    EXPECT_EQ(Parallel::workersFor(0, 100), 1u);
    EXPECT_EQ(Parallel::workersFor(99, 100), 1u);
    EXPECT_EQ(Parallel::workersFor(1'000'000, 0), Parallel::workersFor(1'000'000, 1));
    EXPECT_LE(Parallel::workersFor(1'000'000, 1), 8u);
    EXPECT_GE(Parallel::workersFor(1'000'000, 1), 1u);
    EXPECT_EQ(Parallel::workersFor(1'000'000, 1, 2), std::max<size_t>(Parallel::workersFor(1'000'000, 1) / 2, 1));
    EXPECT_EQ(Parallel::workersFor(1'000'000, 1, 100), 1u);
}

} // namespace
} // namespace vellorin
