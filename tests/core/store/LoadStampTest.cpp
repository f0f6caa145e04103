// A stamp taking this process's own append must equal the files exactly when
// nothing but that append changed them.
#include "StoreSandbox.hpp"

#include "core/log/ReviewLog.hpp"
#include "core/store/LoadStamp.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace vellorin {
namespace {

using namespace testing_support;

TEST(LoadStamp, AnAppendTakenInMatchesTheFilesOnlyWhenItAloneChangedThem) {
    const std::string line =
        R"({"kind":"deck","op":"create","deck":"Art","iso":"2026-12-16T10:00:00Z","ts":1797300000})"
        "\n";
    const struct {
        const char* what;
        bool logBefore;
        std::function<void(const fs::path& log)> write; // what reaches the log besides the append taken in
        bool matches;
    } cases[] = {
        {"a log grown by the append", true, [](const fs::path&) {}, true},
        {"a log the append made", false, [](const fs::path&) {}, true},
        {"a log another writer grew as well", true,
         [&](const fs::path& log) { ReviewLog::appendRaw(line, log); }, false},
        {"a log another writer made before the append", false,
         [&](const fs::path& log) { ReviewLog::appendRaw(line, log); }, false},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.what);
        StoreSandbox sandbox;
        sandbox.writeBundle(bundleJson(nlohmann::json::array()));
        const fs::path log = sandbox.sync->config.contentURL;
        if (change.logBefore) ReviewLog::appendRaw(line, log);
        LoadStamp stamp = LoadStamp::take(*sandbox.sync);
        change.write(log);
        ReviewLog::appendRaw(line, log);
        stamp.takeAppend(log, line.size());
        EXPECT_EQ(stamp == LoadStamp::take(*sandbox.sync), change.matches);
    }
}

// Lines this process appended around the stamp, some before it and some after: the stamp takes those after.
TEST(LoadStamp, LinesAppendedAroundTheStampAreTakenInWhenOnlyTheyChangedTheFile) {
    const std::vector<std::string> lines = {
        R"({"card_id":101,"grade":3,"ts":1797300000})" "\n",
        R"({"card_id":102,"grade":4,"ts":1797300010.5})" "\n",
        R"({"card_id":103,"grade":1,"ts":1797300020.25,"source":"button"})" "\n",
    };
    const struct {
        const char* what;
        size_t beforeTheStamp; // of the lines
        bool another;          // another writer's line after them
        bool matches;
    } cases[] = {
        {"every line after the stamp", 0, false, true},
        {"one line before, two after", 1, false, true},
        {"every line before the stamp", 3, false, true},
        {"another writer's line after them", 1, true, false},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.what);
        StoreSandbox sandbox;
        sandbox.writeBundle(bundleJson(nlohmann::json::array()));
        const fs::path log = sandbox.sync->config.localLogURL;
        ReviewLog::appendRaw(lines.front(), log);
        std::vector<uintmax_t> sizes;
        for (size_t k = 0; k < lines.size(); ++k) {
            if (k < change.beforeTheStamp) ReviewLog::appendRaw(lines[k], log);
            sizes.push_back(lines[k].size());
        }
        LoadStamp stamp = LoadStamp::take(*sandbox.sync);
        for (size_t k = change.beforeTheStamp; k < lines.size(); ++k)
            ReviewLog::appendRaw(lines[k], log);
        if (change.another) ReviewLog::appendRaw(lines.back(), log);
        stamp.takeLaterAppends(log, sizes);
        EXPECT_EQ(stamp == LoadStamp::take(*sandbox.sync), change.matches);
    }
}

// A stamp taken while `file` grows on another thread, caught with that file's
// last bytes unread (its size changed between the stat and the read); none
// when no take caught it within a second.
std::optional<LoadStamp> takenWhileWritten(const SyncManager& sync, const fs::path& file) {
    std::atomic<bool> stop = false;
    // Plain appends without syncs, as a push's copy grows before its one sync.
    std::thread writer([&] {
        std::FILE* out = std::fopen(file.c_str(), "a");
        if (!out) return;
        const std::string line = std::string(512, 'x') + "\n";
        for (int written = 1; !stop; ++written) {
            std::fwrite(line.data(), 1, line.size(), out);
            std::fflush(out);
            // Cut back now and then: a size that changes is all it takes.
            if (written % 4096 == 0) ::ftruncate(::fileno(out), 0);
        }
        std::fclose(out);
    });
    std::optional<LoadStamp> caught;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!caught && std::chrono::steady_clock::now() < until) {
        LoadStamp stamp = LoadStamp::take(sync);
        const nlohmann::json files = stamp.toJson()["files"];
        for (const nlohmann::json& stamped : files)
            if (stamped["path"] == file.string() && stamped["regular"] == true && stamped["tail"] == "")
                caught = std::move(stamp);
    }
    stop = true;
    writer.join();
    return caught;
}

TEST(LoadStamp, AFileCaughtWhileWrittenSpoilsOnlyTheComparisonsItTakesPartIn) {
    // This device's push rewrites its own shared files while a fold compares
    // the rest: catching one of those mid-write must not send the fold to a
    // whole read, while any other file caught so still must.
    const struct {
        const char* what;
        const char* name; // in the shared devices folder; empty: the own review log
        bool taken;
    } cases[] = {
        {"this device's shared log", "DEVICE-A.jsonl", true},
        {"another device's shared log", "DEVICE-B.jsonl", false},
        {"the own review log", "", false},
    };
    for (const auto& written : cases) {
        SCOPED_TRACE(written.what);
        StoreSandbox sandbox;
        sandbox.writeBundle(bundleJson(nlohmann::json::array()));
        fs::create_directories(sandbox.shared() / "devices");
        const fs::path file = *written.name ? sandbox.shared() / "devices" / written.name
                                            : sandbox.sync->config.localLogURL;
        ReviewLog::appendRaw("{}\n", file);
        LoadStamp before = LoadStamp::take(*sandbox.sync);
        const std::optional<LoadStamp> now = takenWhileWritten(*sandbox.sync, file);
        if (!now) GTEST_SKIP() << "no stamp caught the file while it was written";
        // A stamp holding a file unread equals nothing, itself included.
        EXPECT_FALSE(*now == *now);
        const bool taken = before.takeWrites(*now, [&](const fs::path& path) {
            return path.filename().string().starts_with("DEVICE-A.");
        });
        EXPECT_EQ(taken, written.taken);
    }
}

} // namespace
} // namespace vellorin
