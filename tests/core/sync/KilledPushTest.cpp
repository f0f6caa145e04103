// Two devices share one folder while one of them is killed again and again in
// the middle of its push: no review of either may be lost or counted twice in
// either device's merged view.
#include "core/sync/SyncManager.hpp"

#include "core/base/Files.hpp"
#include "core/log/ReviewLog.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

// One device with its own support folder and a shared root. The test keeps in written the time of
// each review it made, which is what the merged views are measured against.
struct Device {
    fs::path support;
    std::unique_ptr<SyncManager> sync;
    // A time identifies a review here, which works only because no two reviews share one. The
    // times are whole numbers, so comparing them as doubles is exact.
    std::set<double> written;

    Device(const fs::path& folder, const fs::path& root, const std::string& id) : support(folder / id) {
        // The shared root is handed to the config directly and no bundle is offered, so the pushes
        // carry the logs without a collection. The fixed date keeps them all on one snapshot day.
        SyncServices services;
        services.log = [](const std::string&) {};
        services.resolveSyncRoot = [] { return std::optional<fs::path>(); };
        services.locateBundle = [] { return std::optional<fs::path>(); };
        services.snapshotDate = [](double) { return std::string("2026-12-15"); };
        sync = std::make_unique<SyncManager>(SyncConfig::inSupportFolder(support, root, {id, id}), services);
    }

    // Appends the whole batch to the local log in one call, with times from, from + 1 and so on,
    // and card ids going round from 1 to 7.
    void study(double from, int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            ReviewLogEntry entry;
            entry.ts = from + i;
            entry.iso = "2026-12-15T10:00:00Z";
            entry.card_id = CardID(1 + i % 7);
            entry.mode = "voice";
            entry.grade_source = "ai";
            entry.final_grade = 3;
            entry.transcript = std::string(200, 'x'); // lines long enough to be cut mid-write
            lines += encodeJsonLine(entry) + "\n";
            written.insert(entry.ts);
        }
        ReviewLog::appendRaw(lines, sync->config.localLogURL);
    }

    // The merged view's times; fails the test on a review seen twice.
    std::set<double> merged() const {
        std::set<double> seen;
        // Insert reports false for a time already in the set, which is how a review counted twice
        // shows up.
        for (const auto& entry : sync->mergedEntries(0).entries)
            EXPECT_TRUE(seen.insert(entry.ts).second) << "twice: " << entry.ts;
        return seen;
    }
};

TEST(KilledPush, EveryReviewOfBothDevicesSurvivesInBothViews) {
    TemporaryFolder folder("killed-push-");
    const fs::path root = folder.path() / "shared";
    fs::create_directories(root);
    Device alpha(folder.path(), root, "alpha");
    Device beta(folder.path(), root, "beta");
    // The seed is fixed, so the pauses of 0 to 4000 microseconds repeat from run to run, but where
    // a kill lands still depends on scheduling.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> pause(0, 4000);

    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        // Rounds start 100 apart and hold 40 reviews, so they never overlap: 1000 to 1039, then
        // 1100 to 1139. Beta starts at 900000, far beyond alpha's last time of 4939.
        alpha.study(1000 + round * 100, 40);
        beta.study(900000 + round * 100, 40);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child pushes without pause so that the kill is likely to land inside a push. It
        // catches everything, since an exception leaving the loop would carry the child on into
        // the rest of the test run.
        if (child == 0) {
            for (;;) {
                try {
                    alpha.sync->push();
                } catch (...) {
                }
            }
        }
        // Runs while the child is pushing to the same folder, so beta also meets alpha's files in
        // the middle of a change.
        beta.sync->push();
        const std::set<double> seen = beta.merged();
        for (double ts : beta.written) EXPECT_TRUE(seen.contains(ts)) << "beta lost its own " << ts;
        // Alpha's latest reviews may not have arrived yet, so a missing one is no failure at this
        // point; a time that neither device wrote is.
        for (double ts : seen)
            EXPECT_TRUE(beta.written.contains(ts) || alpha.written.contains(ts)) << "invented " << ts;
        ::usleep(static_cast<useconds_t>(pause(random)));
        ::kill(child, SIGKILL);
        // Waiting makes sure the child is gone before alpha's log grows again in the next round.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // One undisturbed push each, alpha first, after which both views must hold all 40 * 40 * 2 =
    // 3200 reviews.
    alpha.sync->push();
    beta.sync->push();

    std::set<double> everything = alpha.written;
    everything.insert(beta.written.begin(), beta.written.end());
    EXPECT_EQ(alpha.merged(), everything);
    EXPECT_EQ(beta.merged(), everything);
    // What the kills left half-written went with alpha's next push.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Only names that give alpha as their owner are checked.
        const auto owner = temporaryOwner(entry.path().filename().string());
        EXPECT_FALSE(owner && owner->starts_with("alpha.")) << entry.path();
    }
}

} // namespace
} // namespace vellorin
