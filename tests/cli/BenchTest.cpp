/*
 * Runs the benchmark against a small generated collection and checks the text it prints, not how
 * fast it is. A fixture writes the collection into a scratch folder, builds a sync manager over it
 * and returns the output split into lines. Timings vary from run to run, so those lines are
 * checked for label, width and number format, while the others are compared exactly. Further tests
 * cover a folder without a collection and a bundle with an unreadable date.
 */
#include "cli/Bench.hpp"

#include "core/base/Files.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/sync/SyncManager.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

// Member order matters: the sandbox's initialiser and the constructor both use the scratch path,
// so the folder is declared first and destroyed last.
struct BenchCollection {
    TemporaryFolder scratch;
    testing::TestSandbox sandbox{{{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}}};
    SyntheticCollection::Files files;
    std::unique_ptr<SyncManager> sync;

    // With write false nothing is generated and files keeps its default value, so only the manager
    // may be used.
    explicit BenchCollection(bool write = true) {
        SyntheticCollection plan;
        plan.cardCount = 40;
        plan.reviewCount = 300;
        plan.deviceCount = 2;
        plan.contentEditCount = 10;
        if (write)
            files = plan.write(support(), scratch.path() / "shared");
        sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(support(), scratch.path() / "shared", DeviceIdentity{"this-device", "test"}),
            SyncServices{nullptr, nullptr, [](const std::string&) {}, [] { return std::optional<fs::path>(); }});
    }
    fs::path support() const { return scratch.path() / "support"; }

    std::vector<std::string> lines() {
        std::ostringstream out;
        Bench::run(out, *sync);
        std::vector<std::string> all;
        std::istringstream in(out.str());
        // getline drops the line ends and adds no empty entry after the last one, so the line
        // counts below are those of the printed lines.
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }
};

// A timing line: the label padded to 32 characters (the arrow and the dash count
// once), then the milliseconds right-aligned in eight with one decimal.
void expectTimed(const std::string& line, const std::string& label, size_t characters) {
    ASSERT_TRUE(line.starts_with(label)) << line;
    const std::string rest = line.substr(label.size());
    EXPECT_EQ(rest.size(), 32 - characters + 11) << line;
    EXPECT_EQ(rest.substr(0, 32 - characters), std::string(32 - characters, ' ')) << line;
    EXPECT_TRUE(std::regex_match(rest.substr(32 - characters), std::regex(R"( *[0-9]+\.[0-9] ms)"))) << line;
}

TEST(Bench, EveryStepInOrder) {
    BenchCollection collection;
    const ReviewBundle bundle = readBundle(collection.files.bundle);
    size_t dates = 0;
    for (const BundleCard& card : bundle.cards)
        dates += card.state.last_review ? 2 : 1;
    // Without a reviewed card the total would equal the card count, and the date line could not
    // show that both kinds are read.
    ASSERT_GT(dates, bundle.cards.size()) << "the collection should have reviewed cards";

    const auto lines = collection.lines();
    // Must hold before the lines are indexed up to 11.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "bundle: " + collection.files.bundle.string());
    expectTimed(lines[1], "read bundle.json", 16);
    // The generated bundle is small enough to show as 0; a much larger plan would change this
    // line.
    EXPECT_EQ(lines[2], "        0 MB");
    expectTimed(lines[3], "decode → ReviewBundle", 21);
    expectTimed(lines[4], "ContentStore.load", 17);
    expectTimed(lines[5], "fold content over cards", 23);
    expectTimed(lines[6], "merge the review logs", 21);
    expectTimed(lines[7], "replay the reviews", 18);
    EXPECT_EQ(lines[8], "        " + std::to_string(dates) + " card dates");
    expectTimed(lines[9], "read dates (fast)", 17);
    expectTimed(lines[10], "read dates (formatter)", 22);
    expectTimed(lines[11], "Store.load — all of it", 22);
}

TEST(Bench, NoBundle) {
    BenchCollection collection(false);
    EXPECT_EQ(collection.lines(), std::vector<std::string>{"no bundle"});
}

// A due text that no reader takes stops the run at the fast reading; the
// lines before it stay.
TEST(Bench, UnreadableDateStopsAtTheFastReading) {
    BenchCollection collection;
    std::string bytes = readFile(collection.files.bundle);
    const size_t due = bytes.find("\"due\":\"");
    ASSERT_NE(due, std::string::npos);
    // Puts the new text between the quotes of the first due value. The 7 is the length of the
    // searched key with its opening quote, which matches only JSON written without spaces.
    bytes.replace(due + 7, bytes.find('"', due + 7) - due - 7, "someday");
    writeFileAtomically(collection.files.bundle, bytes);

    std::ostringstream out;
    // The stream is declared outside the statement, so what was printed before the exception can
    // still be read.
    EXPECT_ANY_THROW(Bench::run(out, *collection.sync));
    const std::string printed = out.str();
    EXPECT_NE(printed.find(" card dates\n"), std::string::npos) << printed;
    // The date count must be the last thing printed: the fast reading gets no timing line when it
    // fails.
    EXPECT_TRUE(printed.ends_with(" card dates\n")) << printed;
}

} // namespace
} // namespace vellorin
