/*
 * Checks how long SyncManager waits for files of the shared folder and when it stops, all in the
 * time of a fake clock. The tests put placeholders into a fake cloud, call materialize or
 * fetchPeers, and read the requests made and the time gone by. The settle tests feed the loop
 * scripted statuses instead of real readings, then check the passes reported, the final status and
 * the log lines.
 */
#include "core/sync/SyncManager.hpp"

#include "core/base/Files.hpp"
#include "core/log/ReviewLog.hpp"
#include "tests/core/log/FakeCloud.hpp"

#include <deque>
#include <gtest/gtest.h>
#include <numeric>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeCloud;
using Request = SyncManager::DownloadRequest;

// Every manager made here shares one clock, one cloud and one list of log lines, so time and
// requests add up over the calls of a test. The log callback holds this fixture's address, so no
// manager may outlive it.
struct Waiting : ::testing::Test {
    TemporaryFolder sandbox;
    fs::path root = sandbox.path() / "shared";
    fs::path devices = root / "devices";
    // Must stay above cloud and start, which are both initialised from it.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>(clock);
    std::vector<std::string> logged;
    const double start = clock->time;

    SyncManager manager(std::optional<fs::path> syncRoot = std::nullopt) {
        // An empty argument means the fixture's root, so manager() can't build one without a
        // shared folder; the test that needs that builds its own.
        if (!syncRoot) syncRoot = root;
        SyncServices services{cloud, clock, [this](const std::string& line) { logged.push_back(line); },
                              [] { return std::optional<fs::path>(); }};
        return SyncManager(
            SyncConfig::inSupportFolder(sandbox.path() / "support", syncRoot, {"here-1", "Here"}), services);
    }
    double elapsed() const { return clock->time - start; }
};

// With no download status to go by, whenNotCurrent leaves the file alone and always asks once.
// Neither waits, although 5 seconds are allowed.
TEST_F(Waiting, AFileWithoutCloudStatusIsRequestedOnlyWhenForced) {
    const fs::path file = devices / "peer.jsonl";
    writeFileAtomically(file, "");
    cloud->notCloudItems.insert(file);
    auto sync = manager();
    sync.materialize(file, 5, Request::whenNotCurrent);
    EXPECT_EQ(cloud->requestsFor(file), 0u);
    sync.materialize(file, 5, Request::always);
    EXPECT_EQ(cloud->requestsFor(file), 1u);
    EXPECT_EQ(elapsed(), 0);

    // A question that fails counts the same way; a current file needs no request.
    const fs::path absent = devices / "absent.jsonl";
    sync.materialize(absent, 5, Request::whenNotCurrent);
    sync.materialize(devices / "peer.jsonl", 5, Request::whenNotCurrent);
    EXPECT_EQ(cloud->requestsFor(absent), 0u);
    sync.materialize(absent, 5, Request::always);
    EXPECT_EQ(cloud->requestsFor(absent), 1u);
    EXPECT_EQ(elapsed(), 0);
}

TEST_F(Waiting, APlaceholderThatNeverDownloadsIsWaitedForUntilTheTimeout) {
    const fs::path file = devices / "peer.jsonl";
    // Without a delay argument the download never lands, however often it is requested.
    cloud->addPlaceholder(file, "x\n");
    manager().materialize(file, 2, Request::whenNotCurrent);
    EXPECT_GE(elapsed(), 2);
    // The wait polls every 0.1 s and may end one poll late, at 2.1; the last hundredth covers
    // rounding in the sum of the pauses.
    EXPECT_LT(elapsed(), 2.11);
    for (double pause : clock->sleeps)
        EXPECT_DOUBLE_EQ(pause, 0.1);
    EXPECT_FALSE(fs::exists(file));

    clock->sleeps.clear();
    // A timeout of 0 still sends the request but doesn't pause. The total of 2 also shows that the
    // first call asked once, not at each poll.
    manager().materialize(file, 0, Request::whenNotCurrent);
    EXPECT_TRUE(clock->sleeps.empty());
    EXPECT_EQ(cloud->requestsFor(file), 2u);
}

TEST_F(Waiting, ALateDownloadEndsTheWaitWhenItLands) {
    const fs::path file = devices / "peer.jsonl";
    // Lands between two polls: the one at 0.3 s finds nothing, the one at 0.4 s finds the file.
    cloud->addPlaceholder(file, "landed\n", 0.35);
    manager().materialize(file, 6, Request::whenNotCurrent);
    EXPECT_NEAR(elapsed(), 0.4, 0.05);
    EXPECT_EQ(readFile(file), "landed\n");
    EXPECT_FALSE(fs::exists(ReviewLog::placeholderPath(file)));
}

// A refusal must not cut the wait short: the full second passes, although a request that was
// accepted would have landed the file after 0.1 s.
TEST_F(Waiting, ARefusedRequestStillWaits) {
    const fs::path file = devices / "peer.jsonl";
    cloud->addPlaceholder(file, "x\n", 0.1);
    cloud->refuseRequests = true;
    manager().materialize(file, 1, Request::whenNotCurrent);
    EXPECT_GE(elapsed(), 1);
}

TEST_F(Waiting, FetchPeersAsksForEveryOtherLogAndRecordWithClampedWaits) {
    writeFileAtomically(devices / "here-1.jsonl", "");
    // This device's own record is a placeholder too, yet it must not appear among the requests.
    cloud->addPlaceholder(devices / "here-1.json", "{}");
    cloud->addPlaceholder(devices / "a.jsonl", "");
    cloud->addPlaceholder(devices / "a.json", "");
    cloud->addPlaceholder(devices / "b.jsonl", "");
    writeFileAtomically(devices / "b.json", "{}");

    // Past the deadline every file still gets half a second.
    manager().fetchPeers(0);
    // For each peer the log comes before the record. b.json is already on disk and is requested
    // all the same.
    EXPECT_EQ(cloud->requests, (std::vector<fs::path>{devices / "a.jsonl", devices / "a.json",
                                                      devices / "b.jsonl", devices / "b.json"}));
    // Each wait may end one 0.1 s poll late.
    EXPECT_GE(elapsed(), 1.5);
    // Three placeholders at 0.5 s make 1.5, and three late polls add 0.3. b.json is present and
    // adds no wait.
    EXPECT_LE(elapsed(), 1.8 + 1e-6);

    // No file waits longer than 6 seconds.
    clock->sleeps.clear();
    const double before = clock->time;
    manager().fetchPeers(100);
    // The same three placeholders, still not delivered, now wait 6 s each: 18 in all, plus up to
    // 0.3 for late polls.
    EXPECT_GE(clock->time - before, 18);
    EXPECT_LE(clock->time - before, 18.3 + 1e-6);
}

TEST_F(Waiting, FetchPeersWithoutASharedFolderReturnsAtOnce) {
    // Neither the configuration nor the resolver gives a root, so there is nothing to ask for and
    // none of the 10 seconds may be spent.
    SyncServices services{cloud, clock, {}, [] { return std::optional<fs::path>(); }};
    SyncManager lonely(SyncConfig::inSupportFolder(sandbox.path(), std::nullopt, {"here-1", "Here"}),
                       services);
    lonely.fetchPeers(10);
    EXPECT_TRUE(cloud->requests.empty());
    EXPECT_EQ(elapsed(), 0);
}

// settle is a template over the status type, so these three fields are enough to drive it without
// files. The comparison lets whole lists of passes be checked at once.
struct SettleStatus {
    int64_t awaiting = 0;
    int64_t totalHere = 0;
    bool settling = false;
    bool operator==(const SettleStatus&) const = default;
};

// Statuses handed out in order; the last one repeats.
struct Script {
    // Must hold at least one status, since next() reads the front without checking.
    std::deque<SettleStatus> statuses;
    std::vector<bool> asked;
    SettleStatus next(bool settling) {
        asked.push_back(settling);
        SettleStatus status = statuses.front();
        if (statuses.size() > 1) statuses.pop_front();
        // The flag of the call replaces the scripted one, so a status shows whether it was taken
        // during settling or at the end.
        status.settling = settling;
        return status;
    }
};

TEST_F(Waiting, SettleWithNothingAwaitedMakesNoPass) {
    Script script{{{0, 120}}, {}};
    std::vector<SettleStatus> passes;
    auto final = manager().settle<SettleStatus>(
        45, [&](const SettleStatus& s) { passes.push_back(s); },
        [&](bool settling) { return script.next(settling); });
    EXPECT_TRUE(passes.empty());
    EXPECT_EQ(final, (SettleStatus{0, 120, false}));
    // The first reading is taken as settling; the last one is not, so the status handed back no
    // longer claims that a fetch is going on.
    EXPECT_EQ(script.asked, (std::vector<bool>{true, false}));
    EXPECT_EQ(logged,
              (std::vector<std::string>{"sync: refreshing peer logs and manifests before comparing counts",
                                        "sync: settled — 120 reviews present here"}));
    // One pause of at most a second before the first status.
    EXPECT_EQ(clock->sleeps, (std::vector<double>{1.0}));
}

TEST_F(Waiting, SettleWithNoPatienceTakesOneStatusAndGivesUp) {
    Script script{{{5, 10}}, {}};
    int passes = 0;
    auto final = manager().settle<SettleStatus>(
        0, [&](const SettleStatus&) { ++passes; }, [&](bool settling) { return script.next(settling); });
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(final.awaiting, 5);
    // The opening pause is limited by the patience, so with 0 seconds it falls away.
    EXPECT_TRUE(clock->sleeps.empty());
    EXPECT_EQ(logged.back(), "sync: gave up after 0s — 5 reviews still not delivered by the shared folder");
}

TEST_F(Waiting, SettleStopsAfterThreePassesWithoutGrowth) {
    // The last status repeats, so the total stays at 10 for as long as settle asks.
    Script script{{{5, 10}, {5, 10}}, {}};
    std::vector<SettleStatus> passes;
    auto final = manager().settle<SettleStatus>(
        45, [&](const SettleStatus& s) { passes.push_back(s); },
        [&](bool settling) { return script.next(settling); });
    // Three equal passes, each reported with settling set; only the returned status has it
    // cleared.
    EXPECT_EQ(passes, (std::vector<SettleStatus>(3, SettleStatus{5, 10, true})));
    EXPECT_EQ(final, (SettleStatus{5, 10, false}));
    EXPECT_LT(elapsed(), 45);
    EXPECT_EQ(logged[1], "sync: 5 reviews still in transit — asking the shared folder for the fresh copies");
    EXPECT_EQ(
        logged.back(),
        "sync: nothing is arriving — 5 reviews still elsewhere, they will turn up when there is a network");
}

TEST_F(Waiting, SettleKeepsGoingWhileReviewsArrive) {
    // Going from 10 to 12 is growth, the two repeats of 12 are stalls one and two, and 15 starts
    // the count afresh. One more {4, 12} would be the third stall and end the run early.
    Script script{{{6, 10}, {4, 12}, {4, 12}, {4, 12}, {1, 15}, {0, 16}}, {}};
    std::vector<SettleStatus> passes;
    auto final = manager().settle<SettleStatus>(
        45, [&](const SettleStatus& s) { passes.push_back(s); },
        [&](bool settling) { return script.next(settling); });
    // Two stalls, then growth resets the count.
    ASSERT_EQ(passes.size(), 5u);
    EXPECT_EQ(passes.front(), (SettleStatus{6, 10, true}));
    EXPECT_EQ(passes.back(), (SettleStatus{1, 15, true}));
    EXPECT_EQ(final, (SettleStatus{0, 16, false}));
    EXPECT_EQ(logged.back(), "sync: settled — 16 reviews present here");
}

TEST_F(Waiting, SettleGivesUpAtTheDeadline) {
    // The total rises with every status and the awaited 3 never fall, so neither a stall nor a
    // finished delivery ends the run and only the deadline can.
    Script script{{{3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {3, 8}}, {}};
    int passes = 0;
    // Each pass pauses a second; with no peers to fetch, 2.5 s allow two passes.
    auto final = manager().settle<SettleStatus>(
        2.5, [&](const SettleStatus&) { ++passes; }, [&](bool settling) { return script.next(settling); });
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(final.awaiting, 3);
    // The message gives whole seconds: 2s for a patience of 2.5.
    EXPECT_EQ(logged.back(), "sync: gave up after 2s — 3 reviews still not delivered by the shared folder");
}

} // namespace
} // namespace vellorin
