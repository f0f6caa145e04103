// The kept first screen: its counts are the loaded collection's, and a file
// whose proof no longer holds (a file of the collection changed in any way,
// another day, another scope, another version, a damaged file) is never read
// as one that does.
#include "core/store/FirstScreen.hpp"

#include "core/base/Files.hpp"
#include "core/collection/ISO.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing_support::StoreSandbox;

struct KeptCollection {
    StoreSandbox sandbox;
    SyntheticCollection::Files files;
    fs::path file;
    double now = static_cast<double>(std::time(nullptr));
    std::map<std::string, Store::StudyCounts> loadedCounts;

    KeptCollection() {
        SyntheticCollection collection;
        collection.cardCount = 300;
        collection.reviewCount = 900;
        collection.deviceCount = 2;
        files = collection.write(sandbox.support(), sandbox.shared());
        const LoadStamp stamp = LoadStamp::take(*sandbox.sync);
        const Store store = Store::load(*sandbox.sync);
        const TopDeckCounts counts(store, now, StudyScope::all);
        loadedCounts = counts.counts(store, now);
        file = FirstScreen::fileIn(sandbox.support());
        FirstScreen::keep(file, FirstScreen::of(store, counts, stamp, false).encoded());
    }

    std::optional<FirstScreen> read(double at, StudyScope scope = StudyScope::all) const {
        return FirstScreen::readIfHolding(file, LoadStamp::take(*sandbox.sync), at, scope);
    }
    fs::path peerLog() const { return sandbox.shared() / "devices" / (files.deviceIDs.back() + ".jsonl"); }
};

// Rewrites bytes near the end of `path` in place, its size and modification time kept.
void rewriteTailKeepingTime(const fs::path& path) {
    const fs::file_time_type modified = fs::last_write_time(path);
    const std::string bytes = readFile(path);
    ASSERT_GT(bytes.size(), 10u);
    const size_t at = bytes.size() - 8;
    const char changed = bytes[at] == '0' ? '1' : '0';
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(fd.get(), &changed, 1, static_cast<off_t>(at)), 1);
    fs::last_write_time(path, modified);
}

TEST(FirstScreenTest, HoldsUntouchedWithTheLoadedCounts) {
    KeptCollection kept;
    const std::optional<FirstScreen> screen = kept.read(kept.now);
    ASSERT_TRUE(screen);
    EXPECT_FALSE(kept.loadedCounts.empty());
    EXPECT_EQ(screen->counts(kept.now), kept.loadedCounts);
}

TEST(FirstScreenTest, AProofThatNoLongerHoldsIsNeverRead) {
    struct Case {
        const char* name;
        std::function<void(KeptCollection&)> change;
        double laterSeconds = 0;
        StudyScope scope = StudyScope::all;
    };
    const Case cases[] = {
        {"this device's log grown",
         [](KeptCollection& kept) {
             ReviewLogEntry entry;
             entry.ts = kept.now;
             entry.iso = ISO::plain().format(entry.ts);
             entry.card_id = CardID(1);
             entry.mode = "visual";
             entry.final_grade = 3;
             kept.sandbox.appendReview(entry);
         }},
        {"a peer's log touched",
         [](KeptCollection& kept) {
             fs::last_write_time(kept.peerLog(),
                                 fs::last_write_time(kept.peerLog()) + std::chrono::seconds(1));
         }},
        {"the bundle's tail rewritten, size and time kept",
         [](KeptCollection& kept) { rewriteTailKeepingTime(kept.files.bundle); }},
        {"a peer's log's tail rewritten, size and time kept",
         [](KeptCollection& kept) { rewriteTailKeepingTime(kept.peerLog()); }},
        {"a new device's log arrived",
         [](KeptCollection& kept) {
             writeFileAtomically(kept.sandbox.shared() / "devices" / "NEW-DEVICE.jsonl", "");
         }},
        {"the content log gone", [](KeptCollection& kept) { fs::remove(kept.files.contentLog); }},
        {"the next collection day", [](KeptCollection&) {}, 86'400},
        {"the other study scope", [](KeptCollection&) {}, 0, StudyScope::visualOnly},
        {"another version of the program",
         [](KeptCollection& kept) {
             std::string text = readFile(kept.file);
             const size_t at = text.find(VELLORIN_VERSION);
             ASSERT_NE(at, std::string::npos);
             text.replace(at, std::string_view(VELLORIN_VERSION).size(), "0.0.0-other");
             writeFileAtomically(kept.file, text);
         }},
        {"a file cut short",
         [](KeptCollection& kept) {
             const std::string text = readFile(kept.file);
             writeFileAtomically(kept.file, text.substr(0, text.size() / 2));
         }},
        {"a deck's learning dues out of order",
         [](KeptCollection& kept) {
             std::string text = readFile(kept.file);
             const std::string_view key = R"("intradayDues":[)";
             const size_t at = text.find(key);
             ASSERT_NE(at, std::string::npos);
             const size_t end = at + key.size();
             text.insert(end, text[end] == ']' ? "2.0,1.0" : "2.0,1.0,");
             writeFileAtomically(kept.file, text);
         }},
        {"more top decks than a first screen keeps",
         [](KeptCollection& kept) {
             std::string text = readFile(kept.file);
             const std::string_view key = R"("topDecks":[)";
             const size_t at = text.find(key);
             ASSERT_NE(at, std::string::npos);
             std::string names;
             for (size_t n = 0; n < FirstScreen::deckLimit; ++n)
                 names += "\"extra " + std::to_string(n) + "\",";
             text.insert(at + key.size(), names);
             writeFileAtomically(kept.file, text);
         }},
        {"a file larger than a first screen is kept",
         [](KeptCollection& kept) {
             writeFileAtomically(kept.file, readFile(kept.file) + std::string(FirstScreen::fileLimit, ' '));
         }},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        KeptCollection kept;
        ASSERT_TRUE(kept.read(kept.now));
        ASSERT_NO_FATAL_FAILURE(example.change(kept));
        EXPECT_FALSE(kept.read(kept.now + example.laterSeconds, example.scope));
    }
}

} // namespace
} // namespace vellorin
