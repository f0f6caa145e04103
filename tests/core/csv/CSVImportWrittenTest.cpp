// Writing an import as content lines, undoing it, and appending it in one write.
#include "core/csv/CSVImportWritten.hpp"

#include "core/base/Files.hpp"
#include "core/content/ContentStore.hpp"
#include "tests/core/csv/CSVImportSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vellorin;
using namespace vellorin::csv_test;
using Outcome = CSVImport::Plan::Outcome;

namespace {

// Checks the step from a finished plan to content records, and the way back. Plans are built by
// hand with addRow and planOf, so no CSV is parsed. CSVImport::write turns them into stamped
// records, CSVImport::undo derives the reversing records from that result, and CSVImport::append
// puts either into a log file. Times are passed in as seconds around this fixed moment, which
// keeps ids and stamps predictable.
constexpr double T = 1'800'000'000.0;

// Makes a row that adds a note. Tests of updates and skips reuse it and overwrite the outcome
// afterwards.
CSVImport::Plan::Row addRow(int line, FieldMap fields, int64_t notetypeID = 10) {
    CSVImport::Plan::Row row;
    row.line = line;
    row.deck = "French";
    row.notetypeID = notetypeID;
    row.fields = std::move(fields);
    row.outcome = Outcome::add();
    return row;
}

CSVImport::Plan planOf(std::vector<CSVImport::Plan::Row> rows) {
    CSVImport::Plan plan;
    plan.rows = std::move(rows);
    return plan;
}

} // namespace

TEST(ImportWrite, RowsAreStampedAMicrosecondApartAndIDsNeverClash) {
    // A card whose id sits where the first row would mint.
    const Store store = storeWith({basicCard(1'800'000'000'000, 7, "old", "x")});
    CSVImport::Plan::Row skipped = addRow(3, {{"Front", "b"}, {"Back", "2"}});
    skipped.outcome = Outcome::exists(1'800'000'000'000);
    const auto written = CSVImport::write(
        planOf({addRow(2, {{"Front", "a"}, {"Back", "1"}}), skipped, addRow(4, {{"Front", "c"}, {"Back", "3"}})}),
        store, T, std::nullopt);
    ASSERT_EQ(written.records.size(), 2u);
    EXPECT_EQ(written.records[0].ts, T);
    // The skipped row between the two still takes up a step, so the second record lies two
    // spacings after T, not one.
    EXPECT_EQ(written.records[1].ts, T + 2 * CSVImport::rowSpacingSeconds);
    EXPECT_EQ(written.notesAdded, 2);
    // Starts with the ids already in the store, so a new card id that repeats one of them, or
    // another new one, fails to insert.
    std::set<int64_t> ids{1'800'000'000'000, 7};
    for (const auto& line : written.records) {
        EXPECT_TRUE(ids.insert(*line.card_id).second);
        EXPECT_TRUE(ids.insert(*line.note_id).second || *line.note_id == *written.records[0].note_id);
        EXPECT_EQ(line.op, "create");
        EXPECT_FALSE(line.device);
        EXPECT_EQ(line.iso, ContentRecord::isoText(line.ts));
    }
    EXPECT_EQ(written.cardsByLine.at(2), std::vector<int64_t>{*written.records[0].card_id});
}

TEST(ImportWrite, ClozeRowMakesOneNoteWithACardPerNumber) {
    const Store store = storeWith({});
    // c1 appears twice but makes one card. The card's ord is the deletion number less one, so c1
    // and c2 give 0 and 1.
    const auto written = CSVImport::write(
        planOf({addRow(5, {{"Text", "{{c1::a}} {{c2::b}} {{c1::c}}"}, {"Back Extra", ""}}, 20)}), store, T,
        "import notes.csv");
    ASSERT_EQ(written.records.size(), 2u);
    EXPECT_EQ(written.records[0].note_id, written.records[1].note_id);
    EXPECT_EQ(written.records[0].ord, 0);
    EXPECT_EQ(written.records[1].ord, 1);
    EXPECT_EQ(written.cardsByLine.at(5), written.added);
    for (const auto& line : written.records)
        EXPECT_EQ(line.device, "import notes.csv");
}

TEST(ImportWrite, UpdateAndUndoRestoreOldFields) {
    // Two cards of one note: the update writes a record for each card but counts one note, and
    // each record holds only the field that changed.
    const Store store = storeWith({basicCard(100, 100, "chat", "cat"), basicCard(101, 100, "chat", "cat")});
    CSVImport::Plan::Row row = addRow(1, {{"Front", "chat"}, {"Back", "tomcat"}});
    row.outcome = Outcome::update({100});
    const auto written = CSVImport::write(planOf({row}), store, T, "import a.csv");
    ASSERT_EQ(written.records.size(), 2u);
    for (const auto& line : written.records) {
        EXPECT_EQ(line.op, "update");
        EXPECT_EQ(line.fields, (FieldMap{{"Back", "tomcat"}}));
    }
    EXPECT_EQ(written.notesUpdated, 1);
    // The old fields are kept whole for each card, although only Back was changed.
    EXPECT_EQ(written.before.at(101), (FieldMap{{"Front", "chat"}, {"Back", "cat"}}));

    // An undo stamped T - 50 would sort before the import it reverses. It is moved to a
    // millisecond after the written records instead.
    const auto back = CSVImport::undo(written, T - 50); // the clock went back
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].card_id, written.records[1].card_id); // newest first
    for (const auto& line : back) {
        EXPECT_EQ(line.op, "update");
        EXPECT_EQ(line.fields, (FieldMap{{"Back", "cat"}}));
        EXPECT_DOUBLE_EQ(line.ts, T + 0.001);
        EXPECT_EQ(line.device, "import a.csv");
        // A reversing update names the card and its old fields and nothing else, so it cannot move
        // the card or change its type.
        EXPECT_FALSE(line.note_id || line.deck || line.notetype_id || line.ord);
    }
}

TEST(ImportWrite, AnUpdateBehindTheLogsLastEditGoesAfterItAndSoDoesItsUndo) {
    Store store = storeWith({basicCard(100, 100, "chat", "cat")});
    // A record stamped T would sit before this edit in time order, so the writer has to go past
    // the log's latest stamp rather than trust the clock.
    store.latestContentTs = T + 3600; // another device's clock is an hour ahead
    CSVImport::Plan::Row row = addRow(1, {{"Front", "chat"}, {"Back", "tomcat"}});
    row.outcome = Outcome::update({100});
    const auto written = CSVImport::write(planOf({row}), store, T, std::nullopt);
    ASSERT_EQ(written.records.size(), 1u);
    EXPECT_GT(written.records[0].ts, T + 3600);
    // T + 10 is still almost an hour behind the update, and the undo must come after it all the
    // same.
    const auto back = CSVImport::undo(written, T + 10);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_GT(back[0].ts, written.records[0].ts);
}

TEST(ImportWrite, ClozeUpdateAddsAndDropsCardsAndUndoReverses) {
    const Store store = storeWith({clozeCard(100, 100, 0, "{{c1::a}} {{c2::b}}"),
                                   clozeCard(101, 100, 1, "{{c1::a}} {{c2::b}}")});
    // The text goes from c1 and c2 to c1 and c3: the c1 card stays, card 101 for c2 is deleted and
    // a new card is created for c3.
    CSVImport::Plan::Row row = addRow(1, {{"Text", "{{c1::a}} {{c3::c}}"}, {"Back Extra", ""}}, 20);
    row.outcome = Outcome::update({100});
    const auto written = CSVImport::write(planOf({row}), store, T, std::nullopt);
    std::map<std::string, int> ops;
    for (const auto& line : written.records)
        ++ops[*line.op];
    EXPECT_EQ(ops, (std::map<std::string, int>{{"create", 1}, {"delete", 1}, {"update", 2}}));
    ASSERT_EQ(written.added.size(), 1u);

    std::map<std::string, int> undone;
    for (const auto& line : CSVImport::undo(written, T + 10)) {
        // Undo turns each operation into its opposite: the created card is deleted, the deleted
        // card 101 is restored and updates put the old text back.
        ++undone[*line.op];
        if (line.op == "delete") EXPECT_EQ(line.card_id, written.added[0]);
        if (line.op == "restore") EXPECT_EQ(line.card_id, 101);
        // The clock is already past the written records here, so the time passed in is used
        // unchanged.
        EXPECT_EQ(line.ts, T + 10);
    }
    EXPECT_EQ(undone, (std::map<std::string, int>{{"delete", 1}, {"restore", 1}, {"update", 2}}));
}

TEST(ImportWrite, AClozeTypedBackIsRetiredAgainByTheUndo) {
    // The note once had a c2 card, now deleted. When c2 is typed again that card is restored, with
    // no new one created, and the undo must delete it again.
    BundleCard retired = clozeCard(101, 100, 1, "{{c1::a}}");
    retired.deleted = true;
    const Store store = storeWith({clozeCard(100, 100, 0, "{{c1::a}}"), retired});
    CSVImport::Plan::Row row = addRow(1, {{"Text", "{{c1::a}} {{c2::b}}"}, {"Back Extra", ""}}, 20);
    row.outcome = Outcome::update({100});
    const auto written = CSVImport::write(planOf({row}), store, T, std::nullopt);
    std::map<std::string, int> ops;
    for (const auto& line : written.records)
        ++ops[*line.op];
    EXPECT_EQ(ops, (std::map<std::string, int>{{"restore", 1}, {"update", 2}}));
    std::map<std::string, int> undone;
    for (const auto& line : CSVImport::undo(written, T + 10)) {
        ++undone[*line.op];
        if (line.op == "delete") EXPECT_EQ(line.card_id, 101);
    }
    EXPECT_EQ(undone, (std::map<std::string, int>{{"delete", 1}, {"update", 2}}));
}

TEST(ImportWrite, UndoAfterOtherEditsKeepsTheirFields) {
    TemporaryFolder folder;
    const auto log = folder.path() / "content.jsonl";
    const Store store = storeWith({basicCard(100, 100, "chat", "cat")});
    CSVImport::Plan::Row row = addRow(1, {{"Front", "chat"}, {"Back", "tomcat"}});
    row.outcome = Outcome::update({100});
    // One update and one new note, so that folding the log after the undo shows both: the first
    // card back to its old answer, the second deleted but still in the list.
    const auto written =
        CSVImport::write(planOf({row, addRow(2, {{"Front", "chien"}, {"Back", "dog"}})}), store, T, std::nullopt);
    ASSERT_TRUE(CSVImport::append(written.records, log));

    // An edit between import and undo, on the Front that the import left alone. It survives
    // because the undo writes back only Back.
    ContentRecord laterEdit;
    laterEdit.ts = T + 5;
    laterEdit.iso = ContentRecord::isoText(laterEdit.ts);
    laterEdit.kind = "card";
    laterEdit.card_id = 100;
    laterEdit.op = "update";
    laterEdit.fields = FieldMap{{"Front", "le chat"}};
    ContentStore::append(laterEdit, log);
    ASSERT_TRUE(CSVImport::append(CSVImport::undo(written, T + 6), log));

    ContentStore content;
    content.records = ContentStore::decode(log);
    const auto folded = content.fold(store.cards, store.notetypes);
    ASSERT_EQ(folded.cards.size(), 2u);
    EXPECT_EQ(folded.cards[0].fields, (FieldMap{{"Front", "le chat"}, {"Back", "cat"}}));
    EXPECT_TRUE(folded.cards[1].deleted);
}

// A field edited since the import (here the second note's answer) keeps the edit; a field that
// still holds what the import wrote goes back, and the count says what the undo leaves.
TEST(ImportWrite, UndoPutsBackOnlyTheFieldsThatStillHoldWhatTheImportWrote) {
    const Store before = storeWith({basicCard(100, 100, "chat", "cat"), basicCard(200, 200, "chien", "dog")});
    CSVImport::Plan::Row cat = addRow(1, {{"Front", "chat"}, {"Back", "tomcat"}});
    cat.outcome = Outcome::update({100});
    CSVImport::Plan::Row dog = addRow(2, {{"Front", "chien"}, {"Back", "hound"}});
    dog.outcome = Outcome::update({200});
    const auto written = CSVImport::write(planOf({cat, dog}), before, T, std::nullopt);

    // The collection as it stands after the import, built by hand. Passing it to undo lets each
    // field be compared with what the import wrote.
    const Store untouched = storeWith({basicCard(100, 100, "chat", "tomcat"), basicCard(200, 200, "chien", "hound")});
    EXPECT_EQ(CSVImport::editedSince(written, untouched), 0);
    EXPECT_EQ(CSVImport::undo(written, T + 6, &untouched).size(), 2u);

    // Big dog is neither the old answer nor the imported one, so note 200 counts as edited and
    // gets no undo record.
    const Store edited = storeWith({basicCard(100, 100, "chat", "tomcat"), basicCard(200, 200, "chien", "big dog")});
    EXPECT_EQ(CSVImport::editedSince(written, edited), 1);
    const auto back = CSVImport::undo(written, T + 6, &edited);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].card_id, 100);
    EXPECT_EQ(back[0].fields, (FieldMap{{"Back", "cat"}}));
}

TEST(ImportWrite, AppendIsOneWriteAndARetryWritesNothing) {
    TemporaryFolder folder;
    const auto log = folder.path() / "content.jsonl";
    const auto written = CSVImport::write(
        planOf({addRow(1, {{"Front", "a"}, {"Back", "1"}}), addRow(2, {{"Front", "b"}, {"Back", "2"}})}),
        storeWith({}), T, "import x.csv");
    EXPECT_TRUE(CSVImport::append(written.records, log));
    // The same records are already in the log: the second call reports false and the log still
    // holds two lines.
    EXPECT_FALSE(CSVImport::append(written.records, log));
    EXPECT_EQ(ContentStore::decode(log).size(), 2u);

    // A line that cannot be encoded leaves the log as it was.
    auto broken = CSVImport::write(planOf({addRow(1, {{"Front", "c"}, {"Back", "3"}}),
                                           addRow(2, {{"Front", "d"}, {"Back", "\xFF"}})}),
                                   storeWith({}), T + 100, std::nullopt);
    EXPECT_ANY_THROW(CSVImport::append(broken.records, log));
    EXPECT_EQ(ContentStore::decode(log).size(), 2u);
}

// A disk that fills partway through the import's lines: none of them stay, so
// the import is not left half done and trying again writes it whole.
TEST(ImportWrite, AnAppendTheDiskCutsShortLeavesTheLogAsItWas) {
    TemporaryFolder folder;
    const auto log = folder.path() / "content.jsonl";
    std::vector<CSVImport::Plan::Row> rows;
    for (int line = 1; line <= 200; ++line)
        rows.push_back(
            addRow(line, {{"Front", "question " + std::to_string(line)}, {"Back", std::string(100, 'x')}}));
    const auto first = CSVImport::write(planOf({addRow(1, {{"Front", "earlier"}, {"Back", "kept"}})}),
                                        storeWith({}), T, std::nullopt);
    ASSERT_TRUE(CSVImport::append(first.records, log));
    // The exact bytes are kept, so that even a partial line left behind by the failed append would
    // show.
    const std::string before = readFile(log);
    const auto written = CSVImport::write(planOf(rows), storeWith({}), T + 100, std::nullopt);

    // The size limit is set in a child process, because it would otherwise hold for the rest of
    // the test run.
    const pid_t child = fork();
    if (child == 0) {
        // By default this signal ends a process that writes past its limit. When it is ignored the
        // write fails with an error instead, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // Leaves room for 8000 more bytes. The 200 answers alone take 20000, so the append runs
        // out partway.
        const rlimit full{static_cast<rlim_t>(before.size() + 8000),
                          static_cast<rlim_t>(before.size() + 8000)};
        setrlimit(RLIMIT_FSIZE, &full);
        try {
            CSVImport::append(written.records, log);
        } catch (...) {
            // Exit status 0 means the append threw, and 1 that it returned at all. _exit skips
            // destructors and exit handlers, so the child does not clean up what the parent still
            // uses.
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the append should have failed";
    EXPECT_EQ(readFile(log), before);

    // The parent has no limit, so the same records now go in whole: 200 and the earlier one make
    // 201.
    EXPECT_TRUE(CSVImport::append(written.records, log));
    EXPECT_EQ(ContentStore::decode(log).size(), 201u);
}
