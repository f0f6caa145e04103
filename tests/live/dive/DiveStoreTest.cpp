/*
 * Checks the log of dive conversations, one JSON record to a line: how a record is encoded and
 * decoded, how this device's file and those of other devices merge into lists by card, and what a
 * card's past dives give the teacher to remember. The tests build records with talk() and put
 * exact bytes on disk with write(), so blank, damaged and torn lines can be set beside good ones.
 * The last test goes through DiveLibrary, which holds a store, appends to its file and reports
 * what happened through a hook and a signal.
 */
#include "live/dive/DiveStore.hpp"

#include "core/base/Files.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

// Leaves model and walk unset, so encoded() writes no key for either.
DiveRecord talk(double ts, int64_t card, std::vector<DiveTurn> turns = {{"learner", "Why Myron?"}}) {
    DiveRecord record;
    record.ts = ts;
    record.iso = "2025-01-31T08:00:00Z";
    record.card_id = card;
    record.seconds = 90;
    record.turns = std::move(turns);
    record.ended_by = "learner";
    return record;
}

// Replaces whatever the file held. The stream is a temporary, closed at the end of its statement,
// so a load on the next line sees all the bytes.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DiveStore, LineFormatAndReading) {
    DiveRecord record = talk(1700000000, 7, {{"teacher", "Le Discobole / bronze"}, {"learner", "Ah, c'était Myron"}});
    // The exact bytes matter: keys in alphabetical order, a whole timestamp still written with
    // ".0", slashes and accented letters left unescaped.
    EXPECT_EQ(record.encoded(),
              R"({"card_id":7,"ended_by":"learner","iso":"2025-01-31T08:00:00Z","seconds":90,"ts":1700000000.0,)"
              R"("turns":[{"role":"teacher","text":"Le Discobole / bronze"},{"role":"learner","text":"Ah, c'était Myron"}]})");
    EXPECT_EQ(record.id(), "1700000000.0|7");
    record.model = "veruduva";
    record.walk = true;
    EXPECT_EQ(DiveRecord::decoded(record.encoded()), record);
    EXPECT_NE(record.encoded().find(R"("model":"veruduva","seconds")"), std::string::npos);
    EXPECT_NE(record.encoded().find(R"(,"walk":true})"), std::string::npos);

    // A null counts as absent, an unknown key such as "x" is passed over, and the keys may come in
    // any order.
    DiveRecord nulls = DiveRecord::decoded(
        R"({"walk":null,"model":null,"x":1,"turns":[],"ts":5.5,"seconds":3,"iso":"i","ended_by":"idle","card_id":2})");
    EXPECT_EQ(nulls.model, std::nullopt);
    EXPECT_EQ(nulls.walk, std::nullopt);
    // In turn: ended_by is missing, the card id is not a whole number, the JSON is cut off.
    for (const char* broken : {R"({"ts":1,"iso":"i","card_id":2,"seconds":3,"turns":[]})",
                               R"({"ts":1,"iso":"i","card_id":2.5,"seconds":3,"turns":[],"ended_by":"x"})", "{"})
        EXPECT_THROW(DiveRecord::decoded(broken), std::exception) << broken;
}

TEST(DiveStore, MergesDevicesOnceAndSkipsWhatDoesNotRead) {
    TemporaryFolder folder;
    fs::path own = folder.path() / "support" / "dives.jsonl";
    fs::path devices = folder.path() / "shared" / "devices";
    // Two of these share the timestamp 300 but not the card, so both must survive the merge. The
    // copy of the first in B's file must not.
    const DiveRecord mine = talk(300, 1), shared = talk(100, 1), sameTsOtherCard = talk(300, 2), other = talk(200, 1);
    write(own, mine.encoded() + "\n\nnot json\n" + sameTsOtherCard.encoded() + "\n");
    // Another device: a copy of this device's record, its own record, and a torn last line.
    write(devices / "B.dives.jsonl", shared.encoded() + "\n" + mine.encoded() + "\n" + other.encoded() + "\n" +
                                         other.encoded().substr(0, 30));
    // Neither a hidden file nor one with another suffix is read. If they were, 50 or 60 would turn
    // up in card 1's order below.
    write(devices / ".C.dives.jsonl", talk(50, 1).encoded() + "\n");
    write(devices / "C.mnemonics.jsonl", talk(60, 1).encoded() + "\n");

    DiveStore store = DiveStore::load(own, devices);
    ASSERT_EQ(store.byCard.size(), 2u);
    std::vector<double> order;
    for (const DiveRecord& r : store.byCard[1]) order.push_back(r.ts);
    EXPECT_EQ(order, (std::vector<double>{100, 200, 300}));
    EXPECT_EQ(store.byCard[2].size(), 1u);
    // "not json" and the torn 30-byte line; the blank line is not counted.
    EXPECT_EQ(store.unreadableLines, 2);
    EXPECT_EQ(DiveStore::load(folder.path() / "missing.jsonl", folder.path() / "nowhere").byCard.size(), 0u);

    // Appending: a last line without its line feed stays its own line; new
    // records go to the end of their card's list, sorted at the next load.
    write(own, mine.encoded());
    store = DiveStore::load(own, std::nullopt);
    store.add(talk(10, 1));
    EXPECT_EQ(store.byCard[1].back().ts, 10);
    EXPECT_EQ(contents(own), mine.encoded() + "\n" + talk(10, 1).encoded() + "\n");
    EXPECT_EQ(DiveStore::load(own, std::nullopt).byCard[1].front().ts, 10);
}

TEST(DiveStore, MemoryForTheTeacher) {
    DiveStore store;
    std::string long601(601, 'a'), long600(600, 'b');
    // Only learner turns are kept, joined by a space within a dive, so "Parce que." drops out. The
    // goodbye, "Suivante" and the oldest dive give nothing, which leaves two entries out of five
    // dives.
    store.byCard[1] = {talk(1, 1, {{"learner", "first"}}),
                       talk(2, 1, {{"learner", "Pourquoi Myron ?"}, {"teacher", "Parce que."}, {"learner", "ah, bronze"}}),
                       talk(3, 1, {{"learner", "Au revoir, merci."}}), talk(4, 1, {{"learner", "Suivante"}}),
                       talk(5, 1, {{"learner", long601}})};
    EXPECT_EQ(store.memory(1), (std::vector<std::string>{"Pourquoi Myron ? ah, bronze", std::string(600, 'a') + "\u2026"}));
    // Exactly 600 letters pass whole; the cut and its ellipsis begin at 601.
    store.byCard[1].back().turns[0].text = long600;
    EXPECT_EQ(store.memory(1).back(), long600);
    EXPECT_TRUE(store.memory(9).empty());
}

TEST(DiveLibrary, RecordsAndTellsItsHookOnlyOnSuccess) {
    TemporaryFolder folder;
    DiveStore store;
    store.url = folder.path() / "dives.jsonl";
    DiveLibrary library(store);
    int wrote = 0, changed = 0;
    library.wrote = [&] { ++wrote; };
    QObject::connect(&library, &DiveLibrary::changed, [&] { ++changed; });
    library.record(talk(1, 3));
    EXPECT_EQ(wrote, 1);
    EXPECT_EQ(library.store().conversations(3).size(), 1u);
    // The first record made dives.jsonl a regular file, so no path beneath it can be opened and
    // the next append has to fail.
    store.url = folder.path() / "dives.jsonl" / "inside-a-file";
    library.setStore(store);
    library.record(talk(2, 3));
    EXPECT_EQ(wrote, 1);
    // The signal is counted over record, setStore and the failed record, while the hook stays at
    // the one write that succeeded.
    EXPECT_EQ(changed, 3);
    EXPECT_TRUE(library.store().conversations(3).empty());
}

} // namespace
} // namespace vellorin
