// The side files of the AI card features: question variants and mnemonics,
// read from damaged and foreign lines, appended to, folded across devices.
#include "core/base/Files.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/tutor/MnemonicStore.hpp"
#include "core/tutor/VariantStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An output stream does not create folders, so they are made first. Binary mode keeps "\r\n" and
// stray bytes as given, and the temporary stream closes at the end of its statement, so the bytes
// are on disk before a load. Earlier contents are replaced.
void writeBytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Keys stand in the order that add writes them, which lets whole files be compared byte by byte.
// The text goes in unescaped, so it must hold no quote or backslash.
std::string line(int64_t card, std::string_view text) {
    return R"({"card_id":)" + std::to_string(card) + R"(,"created_at":"2026-03-01T08:15:30Z","model":"veruduva","text":")" +
           std::string(text) + "\"}\n";
}

BundleCard card(int64_t cid, int64_t reviews) {
    BundleCard card;
    card.cid = cid;
    card.spoken_question = "What is the capital of Peru?";
    card.reviews = reviews;
    return card;
}

// Members are initialised in declaration order, so folder has to come before file. GoogleTest
// builds a new fixture for each test, which gives each its own folder, and the file does not exist
// until a test writes it.
struct VariantFile : ::testing::Test {
    TemporaryFolder folder;
    fs::path file = folder.path() / "variants.jsonl";
};

// A missing file loads as an empty store that still knows its path. With no variants the question
// itself is the only choice, whatever the second argument.
TEST_F(VariantFile, MissingFileAsksTheSpokenQuestion) {
    const VariantStore store = VariantStore::load(file);
    EXPECT_EQ(store.url, file);
    EXPECT_EQ(store.pickQuestion(card(1, 0), 3), "What is the capital of Peru?");
}

TEST_F(VariantFile, RotatesThroughTheQuestionAndItsVariants) {
    writeBytes(file, line(1, "Name Peru's capital.") + line(2, "other card") + line(1, "Which city governs Peru?"));
    const VariantStore store = VariantStore::load(file);
    // The picks follow (reviews + second argument) mod 3, with the question at 0 and the variants
    // after it in file order. So 0 + 3 wraps back to the question, and 5 + 0 gives 2, the second
    // variant. Card 2's line, though it lies between them, is not counted.
    const std::vector<std::string> asked{
        store.pickQuestion(card(1, 0), 0), store.pickQuestion(card(1, 0), 1), store.pickQuestion(card(1, 0), 2),
        store.pickQuestion(card(1, 0), 3), store.pickQuestion(card(1, 5), 0)};
    EXPECT_THAT(asked, ElementsAre("What is the capital of Peru?", "Name Peru's capital.", "Which city governs Peru?",
                                   "What is the capital of Peru?", "Which city governs Peru?"));
}

TEST_F(VariantFile, SkipsUndecodableLinesAndReadsCRLFLines) {
    // One bad line costs only itself: the good ones after it are still read. Repeated texts are
    // kept twice, and the asterisks are stripped on reading as well as on adding.
    writeBytes(file, R"({"card_id":"1","created_at":"x","model":"m","text":"card id as text"})"
                     "\n"
                     R"({"card_id":1,"created_at":"x","text":"no model"})"
                     "\nnot json\n" +
                         line(1, "kept *twice*") + line(1, "kept *twice*") +
                         R"({"card_id":1,"created_at":"x","model":"m","text":"crlf line"})"
                         "\r\n\xff\n");
    const VariantStore store = VariantStore::load(file);
    EXPECT_THAT(store.byCard.at(1), ElementsAre("kept twice", "kept twice", "crlf line"));
}

TEST_F(VariantFile, AddAppendsOneCleanLinePerTextAfterRepairingTheEnd) {
    // Without the repair the first new object would land on the same line as the old one, and
    // neither could be read.
    writeBytes(file, line(7, "first").substr(0, line(7, "first").size() - 1)); // cut before its newline
    VariantStore store = VariantStore::load(file);
    // The clock is passed in so that the stamp can be predicted; its fraction of a second does not
    // reach created_at.
    store.add(7, {"Say **this**", "a/b"}, "veruduva", [] { return 1772352930.4; });
    const std::string expected = line(7, "first") +
                                 R"({"card_id":7,"created_at":"2026-03-01T08:15:30Z","model":"veruduva","text":"Say this"})"
                                 "\n"
                                 R"({"card_id":7,"created_at":"2026-03-01T08:15:30Z","model":"veruduva","text":"a/b"})"
                                 "\n";
    EXPECT_EQ(readFile(file), expected);
    EXPECT_THAT(store.byCard.at(7), ElementsAre("first", "Say this", "a/b"));
    // Loading again must give the same map, so what add keeps in memory and what it writes cannot
    // drift apart.
    EXPECT_EQ(VariantStore::load(file).byCard, store.byCard);

    // An empty list writes nothing and leaves no empty entry for the card.
    store.add(8, {}, "veruduva");
    EXPECT_EQ(readFile(file), expected);
    EXPECT_FALSE(store.byCard.contains(8));
}

TEST_F(VariantFile, AFailedAddLeavesTheStoreAsItWas) {
    // Loading from a folder still gives an empty store; the error comes from the write. The map
    // must not change then, or it would hold a text that is not on disk.
    fs::create_directories(file); // a folder where the file should be
    VariantStore store = VariantStore::load(file);
    EXPECT_ANY_THROW(store.add(1, {"never kept"}, "veruduva"));
    EXPECT_THAT(store.byCard, IsEmpty());
}

// extra is pasted in raw after card_id, so it must bring its own leading comma. std::to_string
// writes ts with six decimals, as in 10.000000, which is still a valid JSON number.
std::string hook(double ts, int64_t card, std::string_view text, std::string_view extra = "") {
    return R"({"card_id":)" + std::to_string(card) + std::string(extra) + R"(,"iso":"x","text":")" +
           std::string(text) + R"(","ts":)" + std::to_string(ts) + "}\n";
}

// config is built from folder and shared, so it must be declared after both. The device's own file
// lies under support, outside the shared folder, and no file exists until a test writes it.
struct MnemonicFiles : ::testing::Test {
    TemporaryFolder folder;
    fs::path shared = folder.path() / "shared";
    SyncConfig config = [this] {
        SyncConfig config;
        config.mnemonicsURL = folder.path() / "support" / "mnemonics.jsonl";
        config.syncRoot = shared;
        return config;
    }();
};

TEST_F(MnemonicFiles, FoldsEveryDeviceOnceInTimeOrder) {
    const std::string local = hook(10, 1, "llama drama") + hook(30, 1, "later hook");
    writeBytes(config.mnemonicsURL, local);
    writeBytes(shared / "devices" / "this.mnemonics.jsonl", local);
    // Card 1 already has a hook at 10 from the local file, so the other text of that moment is
    // dropped and 10, 20, 30 remain. The empty text at 60 neither joins the history nor replaces
    // the active hook. For card 2 the dismissal at 50 ends the active hook but keeps "card two" in
    // the history.
    writeBytes(shared / "devices" / "other.mnemonics.jsonl",
               hook(20, 1, "other device") + hook(10, 1, "same moment, other text") + hook(40, 2, "card two") +
                   hook(50, 2, "", R"(,"dismissed":true)") + hook(60, 1, "") + hook(25, 3, "x", R"(,"dismissed":false)"));
    // The times 99 and 98 are later than card 1's other hooks, so if either file were read its
    // text would show up as the active one.
    writeBytes(shared / "devices" / ".hidden.mnemonics.jsonl", hook(99, 1, "hidden"));
    writeBytes(shared / "devices" / "other.variants.jsonl", hook(98, 1, "not a mnemonic file"));

    const MnemonicStore store = MnemonicStore::load(DeviceLogs(config));
    EXPECT_EQ(store.url, config.mnemonicsURL);
    EXPECT_THAT(store.history.at(1), ElementsAre("llama drama", "other device", "later hook"));
    EXPECT_EQ(store.active.at(1), "later hook");
    EXPECT_THAT(store.history.at(2), ElementsAre("card two"));
    EXPECT_FALSE(store.active.contains(2));
    EXPECT_EQ(store.active.at(3), "x");
}

TEST_F(MnemonicFiles, SkipsLinesMissingAKeyOrOfTheWrongType) {
    writeBytes(config.mnemonicsURL, R"({"card_id":1,"text":"no iso","ts":5})"
                                    "\n" +
                                        hook(6, 1, "card as text").replace(11, 1, "\"1\"") +
                                        hook(7, 1, "model must be text", R"(,"model":3)") +
                                        hook(8, 1, "extra keys are fine", R"(,"colour":"blue","model":"m")"));
    const MnemonicStore store = MnemonicStore::load(DeviceLogs(config));
    EXPECT_THAT(store.history.at(1), ElementsAre("extra keys are fine"));
}

TEST_F(MnemonicFiles, WithoutASharedFolderOnlyThisDevicesFileIsRead) {
    writeBytes(config.mnemonicsURL, hook(1, 4, "mine"));
    EXPECT_EQ(MnemonicStore::load(DeviceLogs(config)).active.at(4), "mine"); // root configured, no devices folder
    // Both sources of a shared root are cleared, the one in this config and the override set
    // through a static call.
    config.syncRoot.reset();
    SyncConfig::setSyncRootOverride(std::nullopt);
    EXPECT_EQ(MnemonicStore::load(DeviceLogs(config)).active.at(4), "mine");
}

TEST_F(MnemonicFiles, AddAppendsASortedLineAndUpdatesTheStore) {
    // The broken line has no newline either. add closes it with one and leaves it in place, so the
    // new record starts on a line of its own.
    writeBytes(config.mnemonicsURL, "{\"broken\"");
    MnemonicStore store = MnemonicStore::load(DeviceLogs(config));
    // ts keeps the half second while iso stops at whole seconds.
    const MnemonicRecord written = store.add(5, "Lima: a lime on a map", "veruduva", [] { return 1772352930.5; });
    EXPECT_EQ(readFile(config.mnemonicsURL),
              "{\"broken\"\n"
              R"({"card_id":5,"iso":"2026-03-01T08:15:30Z","model":"veruduva","text":"Lima: a lime on a map","ts":1772352930.5})"
              "\n");
    EXPECT_EQ(written.ts, 1772352930.5);
    EXPECT_EQ(store.active.at(5), "Lima: a lime on a map");
    EXPECT_EQ(MnemonicStore::load(DeviceLogs(config)).history, store.history);
}

} // namespace
} // namespace vellorin
