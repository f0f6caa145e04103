#include "core/base/Parallel.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>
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

TEST(ParallelTest, PiecesRunOnceEachWhateverTheWorkers) {
    const std::vector<std::pair<size_t, size_t>> cases{{0, 3}, {1, 4}, {7, 1}, {7, 3}, {40, 3}, {3, 8}};
    for (const auto& testCase : cases) {
        // Named apart: a lambda may not capture a structured binding on every compiler here.
        const size_t pieces = testCase.first;
        const size_t workers = testCase.second;
        std::vector<std::atomic<int>> runs(pieces);
        std::vector<std::atomic<int>> workerRuns(workers);
        Parallel::forPieces(pieces, workers, [&](size_t p, size_t worker) {
            runs[p] += 1;
            ASSERT_LT(worker, workers);
            // What a worker keeps for itself is never used by two pieces at once.
            EXPECT_EQ(workerRuns[worker]++, 0);
            workerRuns[worker]--;
        });
        for (size_t p = 0; p < pieces; ++p)
            EXPECT_EQ(runs[p].load(), 1) << "piece " << p << " of " << pieces << " on " << workers;
    }
    EXPECT_EQ(Parallel::piecesFor(0, 4), 0u);
    EXPECT_EQ(Parallel::piecesFor(1'000, 1), 1u);
    EXPECT_EQ(Parallel::piecesFor(5, 4), 5u);
    EXPECT_GT(Parallel::piecesFor(1'000, 4), 4u);
}

TEST(ParallelTest, RangesCoverEveryItemOnce) {
    const std::vector<std::pair<size_t, size_t>> cases{{0, 4}, {1, 4}, {5, 1}, {5, 4}, {1'001, 3}};
    for (const auto& testCase : cases) {
        const size_t items = testCase.first;
        std::vector<std::atomic<int>> seen(items);
        Parallel::forRanges(items, testCase.second, [&](size_t begin, size_t end) {
            ASSERT_LE(begin, end);
            ASSERT_LE(end, items);
            for (size_t i = begin; i < end; ++i) seen[i] += 1;
        });
        for (size_t i = 0; i < items; ++i)
            EXPECT_EQ(seen[i].load(), 1) << "item " << i << " of " << items << " on " << testCase.second;
    }
}

// A worker held up on its piece leaves the pieces still to take to the
// others, where fixed shares would wait for it.
TEST(ParallelTest, AWorkerHeldUpLeavesTheOtherPiecesToTheRest) {
    constexpr size_t pieces = 8;
    std::atomic<size_t> done{0};
    bool othersRanMeanwhile = false;
    Parallel::forPieces(pieces, 2, [&](size_t p) {
        if (p == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (done.load() < pieces - 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            othersRanMeanwhile = done.load() == pieces - 1;
        }
        done += 1;
    });
    EXPECT_TRUE(othersRanMeanwhile);
    EXPECT_EQ(done.load(), pieces);
}

TEST(ParallelTest, PiecesRethrowTheLowestPieceThatFailedAfterAllRan) {
    std::atomic<int> finished{0};
    try {
        Parallel::forPieces(9, 3, [&](size_t p) {
            if (p == 2 || p == 6) throw std::runtime_error("piece " + std::to_string(p));
            finished += 1;
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "piece 2");
    }
    EXPECT_EQ(finished.load(), 7);
}

} // namespace
} // namespace vellorin
