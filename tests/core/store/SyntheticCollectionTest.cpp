/*
 * Checks the generator of made-up collections and the reader of the bundles it writes. A small
 * plan is written into temporary folders, and the files are then compared byte by byte, hashed as
 * a whole or parsed line by line. The generator has to be a pure function of its plan, because one
 * test pins a hash of its entire output. The last test takes the bundle text straight from a plan,
 * without the logs, and reads it back from disk.
 */
#include "core/store/SyntheticCollection.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ReviewBundle.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace vellorin {
namespace {

// Keeps the tests quick while still filling the logs. Fields not set here keep the plan's
// defaults, so a changed default can also move the pinned hash.
SyntheticCollection small(uint64_t seed) {
    SyntheticCollection plan;
    plan.seed = seed;
    plan.cardCount = 300;
    plan.reviewCount = 3000;
    plan.contentEditCount = 60;
    return plan;
}

// A final newline adds no empty entry, but a blank line in the middle comes back as an empty
// string.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(SyntheticCollection, SameSeedWritesSameBytesAndAnotherSeedDiffers) {
    TemporaryFolder first, second, third;
    auto a = small(7).write(first.path() / "support", first.path() / "shared");
    auto b = small(7).write(second.path() / "support", second.path() / "shared");
    auto c = small(8).write(third.path() / "support", third.path() / "shared");
    EXPECT_EQ(readFile(a.bundle), readFile(b.bundle));
    EXPECT_EQ(readFile(a.localLog), readFile(b.localLog));
    EXPECT_EQ(readFile(a.syncRoot / "devices" / (a.deviceIDs[2] + ".jsonl")),
              readFile(b.syncRoot / "devices" / (b.deviceIDs[2] + ".jsonl")));
    // Without this check a generator that ignored its seed would pass the comparisons above.
    EXPECT_NE(readFile(a.bundle), readFile(c.bundle));
    EXPECT_EQ(a.reviewLines, 3000);
}

// Pinned, not only repeated: two draws in one expression are unsequenced, and
// another compiler then writes other bytes (and the load digests move).
TEST(SyntheticCollection, WritesTheSameBytesWhicheverCompilerBuiltIt) {
    namespace fs = std::filesystem;
    TemporaryFolder folder;
    small(7).write(folder.path() / "support", folder.path() / "shared");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder.path()));
    // Directory iteration has no fixed order, and the hash depends on order. The paths are
    // relative for a similar reason: the temporary folder's own name must not enter the hash.
    std::sort(files.begin(), files.end());
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a over each name and its bytes
    for (const fs::path& file : files)
        for (char c : file.generic_string() + '\0' + readFile(folder.path() / file)) {
            // Where plain char is signed, a byte such as 0xE9 would otherwise extend to
            // 0xFFFFFFFFFFFFFFE9 and alter the upper bits of the hash.
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ull;
        }
    EXPECT_EQ(files.size(), 9u);
    // A deliberate change to the generated names or bytes needs a new value here.
    EXPECT_EQ(hash, 0x874e399d5206670aull);
}

TEST(SyntheticCollection, EveryFileIsJsonWithSortedKeysInLogs) {
    TemporaryFolder folder;
    auto files = small(3).write(folder.path() / "support", folder.path() / "shared");
    simdjson::dom::parser parser;
    json::Object root = json::asObject(json::parse(parser, readFile(files.bundle)));
    EXPECT_EQ(json::requiredArray(root, "cards").size(), 300u);

    std::vector<std::filesystem::path> logs = {files.localLog, files.contentLog};
    for (const auto& id : files.deviceIDs) {
        logs.push_back(files.syncRoot / "devices" / (id + ".jsonl"));
        logs.push_back(files.syncRoot / "devices" / (id + ".content.jsonl"));
    }
    for (const auto& log : logs) {
        for (const std::string& line : lines(readFile(log))) {
            // Parsed values point into their parser's memory, so each line gets a parser that
            // lives as long as its object.
            simdjson::dom::parser lineParser;
            json::Object object = json::asObject(json::parse(lineParser, line));
            std::string previous;
            for (auto field : object) {
                std::string key(field.key);
                // The comparison is strict, so a repeated key fails as well as a misplaced one.
                // For keys a and b it checks "" < a, then a < b. Keys of nested objects are not
                // visited.
                EXPECT_LT(previous, key) << log << ": " << line;
                previous = key;
            }
        }
    }
}

TEST(ReviewBundleRead, ReadsTheFileAndReportsAMissingOne) {
    TemporaryFolder folder;
    const SyntheticCollection plan{.cardCount = 300};
    writeFileAtomically(folder.path() / "bundle.Json", plan.bundleJson());
    const ReviewBundle bundle = readBundle(folder.path() / "bundle.Json");
    EXPECT_EQ(bundle.cards.size(), 300u);
    // Stops the test here if the optional is empty, since the next line dereferences it.
    ASSERT_TRUE(bundle.schedulers);
    EXPECT_EQ(bundle.schedulers->size(), 3u);
    ASSERT_TRUE(bundle.notetypes);
    EXPECT_EQ(bundle.notetypes->size(), 2u);
    EXPECT_THROW(readBundle(folder.path() / "missing.Json"), FileError);
}

} // namespace
} // namespace vellorin
