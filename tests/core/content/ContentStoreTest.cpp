// Content log lines: their JSON form, reading one log, merging every device's
// logs, and appending one edit in one write.
#include "core/content/ContentStore.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/log/SyncError.hpp"
#include "core/sync/SyncManager.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <limits>
#include <tuple>
#include <vector>
#include <unistd.h>

using namespace vellorin;

namespace {

// The tests follow the content log from one line to the merged store: a record is encoded and
// decoded, a file is read line by line, the logs of several devices are merged, and edits are
// appended under a lock. Tests that touch files share a fixture that lays out a local log and a
// synced devices folder inside a temporary folder. The tests with two devices run the same logs
// twice, swapping which one is local, and expect the same cards both times. Edits are moved past
// the log's latest line before they are encoded, since merging orders lines by time.
ContentRecord cardUpdate(double ts, int64_t cardID) {
    ContentRecord record;
    record.ts = ts;
    record.iso = ContentRecord::isoText(ts);
    record.kind = "card";
    record.card_id = cardID;
    record.op = "update";
    return record;
}

// The rest is pasted in as further JSON members, without outer braces. Its iso is just "x", which
// works because the decoder asks for a text there and not for a date. For example, line(1) gives
// ts 1.0 and an update of card 1.
std::string line(double ts, std::string_view rest = R"("kind":"card","op":"update","card_id":1)") {
    return fmt::format(R"({{"ts":{},"iso":"x",{}}})", formatDouble(ts), rest);
}

// The local log and the devices folder don't exist until a test writes them, so a test that skips
// this starts with no log at all.
class ContentLogFolder : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::filesystem::path local() const { return folder.path() / "support" / "content.jsonl"; }
    std::filesystem::path devices() const { return folder.path() / "root" / "devices"; }

    // The resolver finds no root, so the one set in the config is the only one. With withRoot
    // false, the local log is all there is to read.
    ContentStore load(bool withRoot = true) const {
        SyncConfig config;
        config.contentURL = local();
        if (withRoot) config.syncRoot = folder.path() / "root";
        SyncServices services;
        services.resolveSyncRoot = [] { return std::optional<std::filesystem::path>(); };
        const SyncManager sync(config, services);
        return ContentStore::load(sync);
    }

    // Replaces the whole file and ends each line with LF. Tests that need a missing final LF or
    // stray bytes write the file directly.
    void write(const std::filesystem::path& file, const std::vector<std::string>& lines) const {
        std::string bytes;
        for (const auto& text : lines)
            bytes += text + "\n";
        writeFileAtomically(file, bytes);
    }
};

} // namespace

TEST(ContentRecordLine, KeysInByteOrderAbsentOnesLeftOut) {
    ContentRecord record;
    record.ts = 1700000000.5;
    record.iso = ContentRecord::isoText(record.ts);
    record.kind = "card";
    record.card_id = 17;
    record.note_id = 16;
    record.op = "create";
    record.deck = "Lang/Fran\u00E7ais::Verbes";
    record.notetype_id = 3;
    record.ord = 0;
    // Front is listed before Back here but must come out after it: the order by bytes holds inside
    // nested objects as well.
    record.fields = FieldMap{{"Front", "<b>\u00E9t\u00E9</b>"}, {"Back", "summer"}};
    record.new_per_day = 5;
    record.reviews_per_day = 50;
    record.walk_new = true;
    record.device = "D1";
    EXPECT_EQ(
        encodeJsonLine(record),
        R"({"card_id":17,"deck":"Lang/Fran)"
        "\u00E7"
        R"(ais::Verbes","device":"D1","fields":{"Back":"summer","Front":"<b>)"
        "\u00E9t\u00E9"
        R"(</b>"},"iso":"2023-11-14T22:13:20Z","kind":"card","new_per_day":5,"note_id":16,)"
        R"("notetype_id":3,"op":"create","ord":0,"reviews_per_day":50,"ts":1700000000.5,"walk_new":true})");

    const ContentRecord deck = ContentRecord::deckLine("A::B", "delete", 1700000000.0);
    // A whole number of seconds keeps its ".0", and fields that aren't set are left out rather
    // than written as null.
    EXPECT_EQ(
        encodeJsonLine(deck),
        R"({"deck":"A::B","iso":"2023-11-14T22:13:20Z","kind":"deck","op":"delete","ts":1700000000.0})");
}

TEST(ContentRecordLine, ReadsBackIntoAnEqualRecord) {
    ContentRecord record = cardUpdate(1700000123.25, 42);
    // An empty text is a value: it must come back as a present field, because an update uses it to
    // clear one.
    record.fields = FieldMap{{"Back", ""}};
    ContentLineDecoder decoder;
    EXPECT_EQ(decoder.decode(encodeJsonLine(record)), record);
}

// The writer keeps control characters but tabs and line ends out of fields;
// a line from elsewhere holding one reads as the record the writer makes of
// it, so reading back its own line changes nothing.
TEST(ContentRecordLine, AControlCharacterInAFieldReadsAsItIsWritten) {
    // Being a raw literal, this hands the escapes to the JSON decoder. They stand for a backslash,
    // a form feed, a tab and U+0001.
    const char* line = R"({"card_id":42,"fields":{"Front":"a\\\fb\tc\u0001d"},"iso":"x","kind":"card","ts":1.0})";
    ContentLineDecoder decoder;
    const std::optional<ContentRecord> record = decoder.decode(line);
    ASSERT_TRUE(record);
    // The form feed and U+0001 each turn into one space, while the backslash and the tab stay.
    EXPECT_EQ(record->fields->at("Front"), "a\\ b\tc d");
    ContentLineDecoder again;
    EXPECT_EQ(again.decode(encodeJsonLine(*record)), record) << encodeJsonLine(*record);
}

// Stored logs and peers compare lines by their bytes: a line the writer made
// reads back into the record that writes it again unchanged.
TEST(ContentRecordLine, WrittenLinesReadAndWriteBackByteForByte) {
    // The keys are already in byte order, or the comparison could not hold. The lines also cover
    // escaped quotes, a walk_new of false that must not be dropped as if absent, and times with
    // and without a fraction.
    const char* lines[] = {
        R"({"card_id":17,"deck":"Lang/Français::Verbes","fields":{"Back":"l'été \"chaud\"","Front":"<b>x</b>"},)"
        R"("iso":"2023-11-14T22:13:20Z","kind":"card","note_id":16,"notetype_id":3,"op":"create","ord":0,)"
        R"("ts":1700000000.5})",
        R"({"deck":"Géo","device":"D1","iso":"2023-11-14T22:13:21Z","kind":"deck","new_per_day":5,)"
        R"("reviews_per_day":50,"ts":1700000001.125,"walk_new":false})",
        R"({"card_id":42,"iso":"2023-11-14T22:13:22Z","kind":"card","op":"delete","ts":1700000002.0})",
    };
    ContentLineDecoder decoder;
    for (const char* line : lines) {
        const std::optional<ContentRecord> record = decoder.decode(line);
        ASSERT_TRUE(record) << line;
        EXPECT_EQ(encodeJsonLine(*record), line);
    }
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct LineCase {
    const char* name;
    std::string text;
    bool decodes;
};

class ContentRecordDecode : public ::testing::TestWithParam<LineCase> {};

TEST_P(ContentRecordDecode, SkipsWhatDoesNotFit) {
    ContentLineDecoder decoder;
    EXPECT_EQ(decoder.decode(GetParam().text).has_value(), GetParam().decodes) << GetParam().text;
}

// ts, iso and kind are required, and null doesn't satisfy them; for an optional key null means
// absent. One value of the wrong type rejects the whole line, not just that key. Unknown keys are
// skipped, yet their values must still be valid JSON, and nothing may follow the object.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentRecordDecode,
    ::testing::Values(
        LineCase{"complete", R"({"ts":1,"iso":"x","kind":"deck"})", true},
        LineCase{"withoutIso", R"({"ts":1,"kind":"deck","deck":"A"})", false},
        LineCase{"nullKind", R"({"ts":1,"iso":"x","kind":null})", false},
        LineCase{"cardIdAsString", R"({"ts":1,"iso":"x","kind":"card","card_id":"7"})", false},
        LineCase{"ordWithFraction", R"({"ts":1,"iso":"x","kind":"card","ord":0.5})", false},
        LineCase{"fieldValueNotText", R"({"ts":1,"iso":"x","kind":"card","fields":{"A":1}})", false},
        LineCase{"walkNewAsNumber", R"({"ts":1,"iso":"x","kind":"deck","walk_new":1})", false},
        LineCase{"nullOptionals", R"({"ts":1,"iso":"x","kind":"card","card_id":null,"fields":null})", true},
        LineCase{"unknownKey", R"({"ts":1,"iso":"x","kind":"card","colour":{"a":[1,true]}})", true},
        LineCase{"badJsonInUnknownKey", R"({"ts":1,"iso":"x","kind":"card","colour":[1,]})", false},
        LineCase{"notAnObject", R"([{"ts":1,"iso":"x","kind":"card"}])", false},
        LineCase{"secondObject", R"({"ts":1,"iso":"x","kind":"card"} {})", false},
        LineCase{"cutShort", R"({"ts":1,"iso":"x","kind":"ca)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContentRecordDecode, NestingBeyondTheLimitIsSkipped) {
    // The brackets are balanced, so depth is the only possible reason for a refusal.
    const auto withColour = [](size_t depth) {
        return R"({"ts":1,"iso":"x","kind":"card","colour":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    ContentLineDecoder decoder;
    // The object around the arrays is a level of its own, so this line nests exactly
    // jsonDepthLimit deep.
    EXPECT_TRUE(decoder.decode(withColour(jsonDepthLimit - 1)));
    EXPECT_FALSE(decoder.decode(withColour(jsonDepthLimit + 1)));
    // Far beyond the limit the decoder must still return normally, where unbounded recursion could
    // exhaust the stack.
    EXPECT_FALSE(decoder.decode(withColour(60'000)));
}

TEST(ContentRecordDecode, InvalidUtf8ReadsAsReplacementCharacters) {
    ContentLineDecoder decoder;
    // The byte E9 opens a UTF-8 sequence of three bytes, but a quote follows. Only that byte is
    // replaced; the quote still ends the text, so the rest of the line parses.
    const auto record = decoder.decode("{\"ts\":1,\"iso\":\"x\",\"kind\":\"deck\",\"deck\":\"Caf\xE9\"}");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->deck, "Caf\uFFFD");
}

TEST_F(ContentLogFolder, DecodeDropsEmptyLinesAndReadsAnUnterminatedLast) {
    // Five pieces are written: a good line, an empty one, garbage, and two more good lines, the
    // last without LF. One bad line costs only itself, which leaves three records.
    writeFileAtomically(local(), line(1) + "\n\n" + "garbage\n" + line(2) + "\n" + line(3));
    const auto records = ContentStore::decode(local());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].ts, 3);
    // A log that doesn't exist yet reads as an empty one, not as an error.
    EXPECT_TRUE(ContentStore::decode(folder.path() / "missing.jsonl").empty());
    EXPECT_TRUE(ContentStore::decode(folder.path()).empty()); // a folder is unreadable as a log
}

TEST_F(ContentLogFolder, DecodeReadsTheFirstLineAfterAByteOrderMark) {
    // Left in place, the three bytes of the mark would make the first line invalid JSON, and it
    // would be dropped silently like garbage.
    writeFileAtomically(local(), "\xEF\xBB\xBF" + line(1) + "\n" + line(2) + "\n");
    const auto records = ContentStore::decode(local());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ts, 1);
}

TEST_F(ContentLogFolder, NoLogsAndNoRootGiveNothing) {
    const ContentStore store = load(false);
    EXPECT_TRUE(store.records.empty());
    // The store knows its log's path even when the file doesn't exist yet.
    EXPECT_EQ(store.url, local());
}

TEST_F(ContentLogFolder, MergesDevicesDropsCopiesAndSortsStably) {
    std::vector<std::string> mine;
    for (int i = 0; i < 10; ++i)
        mine.push_back(line(100 + i, fmt::format(R"("kind":"card","op":"update","card_id":{})", i)));
    write(local(), mine);
    write(devices() / "ME.content.jsonl", mine); // this device's published copy
    // B is written before A, so the order in the result can't come from the order of writing. Its
    // two deck lines share time, deck and missing op and differ only in their settings, which
    // makes them copies of one key.
    write(devices() / "B.content.jsonl", {line(105, R"("kind":"card","op":"delete","card_id":5)"),
                                          line(50, R"("kind":"deck","deck":"D","new_per_day":1)"),
                                          line(50, R"("kind":"deck","deck":"D","walk_new":true)")});
    // The second line matches the local update of card 1 except for its fields. Fields aren't part
    // of the key, so it counts as a copy and is dropped.
    write(devices() / "A.content.jsonl",
          {line(105, R"("kind":"card","op":"restore","card_id":5)"),
           line(101, R"("kind":"card","op":"update","card_id":1,"fields":{"X":"y"})")});
    // Never read: placeholders, review logs, other files.
    write(devices() / ".C.content.jsonl", {line(1)});
    write(devices() / "C.content.jsonl.icloud", {line(2)});
    // These three files use the times 1, 2 and 3, so a line read from one of them by mistake would
    // show up ahead of 50.0.
    write(devices() / "C.jsonl", {line(3)});

    const ContentStore store = load();
    std::vector<std::string> seen;
    for (const auto& record : store.records)
        seen.push_back(fmt::format("{}:{}:{}", formatDouble(record.ts), record.op.value_or("-"),
                                   record.card_id.value_or(0)));
    // Of 25 lines read, 12 are copies: ten from ME, one deck line and A's update of card 1. At 105
    // the three ops for card 5 differ, so all stay, with the local line first, then A's, then B's:
    // equal times keep the order in which the logs were read.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "50.0:-:0", "100.0:update:0", "101.0:update:1", "102.0:update:2", "103.0:update:3",
                        "104.0:update:4", "105.0:update:5", "105.0:restore:5", "105.0:delete:5",
                        "106.0:update:6", "107.0:update:7", "108.0:update:8", "109.0:update:9"}));
    // The first copy of a key wins: the local line without fields, the first settings line.
    EXPECT_FALSE(store.records[2].fields);
    EXPECT_EQ(store.records[0].new_per_day, 1);
    EXPECT_FALSE(store.records[0].walk_new);
}

TEST_F(ContentLogFolder, AppendWritesOneTerminatedLinePerRecord) {
    // Append must end this line before adding its own. Otherwise the new record would run into the
    // old one and neither would parse.
    writeFileAtomically(local(), line(1)); // no final LF
    ContentStore::append(cardUpdate(2, 7), local());
    ContentStore::append({cardUpdate(3, 8), ContentRecord::deckLine("A", "create", 3)}, local());
    const std::string bytes = readFile(local());
    // One LF closes the old line and each of the three new records brings its own, which makes
    // four.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 4);
    EXPECT_EQ(bytes.back(), '\n');
    EXPECT_EQ(ContentStore::decode(local()).size(), 4u);
}

TEST_F(ContentLogFolder, AnEditThatCannotBeEncodedWritesNothing) {
    ContentRecord bad = cardUpdate(3, 9);
    // FF can't occur in UTF-8. Reading replaces such bytes, but writing refuses them.
    bad.deck = "bad\xFF";
    // The good record comes first on purpose. All records must be encoded before the file is
    // touched, or the first would be left behind as half an edit.
    EXPECT_THROW(ContentStore::append({cardUpdate(2, 8), bad}, local()), JsonWriteError);
    EXPECT_FALSE(std::filesystem::exists(local()));
}

TEST_F(ContentLogFolder, AppendFailureReachesTheCaller) {
    std::filesystem::create_directories(local()); // a folder where the log should be
    EXPECT_THROW(ContentStore::append(cardUpdate(2, 8), local()), SyncError);
}

TEST_F(ContentLogFolder, AWriterWaitsForTheOneHoldingTheLog) {
    // The folder must exist first: as the last line of this test shows, a lock in a missing folder
    // holds nothing.
    std::filesystem::create_directories(local().parent_path());
    const std::filesystem::path lockFile = local().parent_path() / ".content.lock";
    const auto tryLock = [&] {
        // flock ties a lock to the open file, so a second open conflicts even within one process.
        // LOCK_NB makes the attempt fail at once instead of waiting. Without O_CREAT, a missing
        // lock file counts as a failure too.
        FileDescriptor other(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC));
        return other.get() >= 0 && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
    };
    {
        ContentStore::WriteLock holding(local());
        EXPECT_FALSE(tryLock());
    }
    // This also proves that the earlier refusal came from the lock and not from a wrong file name,
    // since it needs the file to be there.
    EXPECT_TRUE(tryLock());
    ContentStore::WriteLock nowhere(folder.path() / "missing" / "content.jsonl"); // holds nothing, never throws
}

// Two devices minted card 1000 (and note 999) for different notes in the same
// millisecond. Both notes keep a card, each device folds the logs alike, and
// no id either log names is handed out again.
TEST_F(ContentLogFolder, TwoDevicesCreatingOneIdKeepBothNotes) {
    const std::map<std::string, NotetypeMeta> basic{
        {"10", NotetypeMeta{"Basic", "", {"Front", "Back"}, {TemplateMeta{0, "Card 1", "{{Front}}", "{{Back}}"}}}}};
    // The doubled braces are literal ones for fmt. The times keep their fractions, so the two
    // creates at .0001 and .0004 fall in one millisecond yet aren't copies of each other.
    const auto create = [](double ts, int64_t card, int64_t note, const std::string& front) {
        return fmt::format(R"({{"ts":{},"iso":"x","kind":"card","op":"create","card_id":{},"note_id":{},)"
                           R"("notetype_id":10,"ord":0,"deck":"D","fields":{{"Front":"{}","Back":"b"}}}})",
                           formatDouble(ts), card, note, front);
    };
    const std::vector<std::string> a{create(1700000000.0001, 1000, 999, "chien"),
                                     line(1700000005, R"("kind":"card","op":"update","card_id":1000,"fields":{"Back":"edited"})")};
    const std::vector<std::string> b{create(1700000000.0004, 1000, 999, "chat"), create(1700000001, 1001, 1001, "loup")};
    using Seen = std::vector<std::tuple<int64_t, int64_t, std::string, std::string>>;
    // Folds the logs as one device sees them, with its own log local and the other's published.
    // The root is removed first so that the second call can't read what the first one left there.
    const auto view = [&](const std::vector<std::string>& mine, const std::vector<std::string>& theirs) {
        std::filesystem::remove_all(folder.path() / "root");
        write(local(), mine);
        write(devices() / "OTHER.content.jsonl", theirs);
        const ContentStore::Folded folded = load().fold({}, basic);
        Seen seen;
        for (const BundleCard& card : folded.cards)
            seen.emplace_back(card.cid, card.nid, card.fields.at("Front"), card.fields.at("Back"));
        // The order of the cards isn't under test, so sorting keeps it out of the comparison.
        std::sort(seen.begin(), seen.end());
        for (int64_t id : {999, 1000, 1001})
            EXPECT_TRUE(folded.loggedIDs.contains(id)) << id;
        return seen;
    };
    const Seen onA = view(a, b);
    // The outcome must depend on what the lines say, not on which log happens to be local, or the
    // devices would drift apart.
    EXPECT_EQ(onA, view(b, a));
    // "chat" is the lesser note and keeps the id, so the later edit of 1000 reaches it.
    EXPECT_EQ(onA, (Seen{{1000, 999, "chat", "edited"}, {1001, 1001, "loup", "b"}, {1002, 1003, "chien", "b"}}));
}

// An edit made while the clock reads earlier than the log's last line (set
// back, or another device's ahead) goes after that line, all of it by one
// step; a card's "create" keeps its time, its first due time.
TEST(ContentOrderAfter, AnEditBehindTheLogMovesPastItAndNothingElseMoves) {
    const auto update = [](double ts) { return ContentRecord::cardLine(7, "update", ts); };
    const auto create = [](double ts) { return ContentRecord::cardLine(8, "create", ts); };
    // The lines go in with the log's latest time. The result holds the times they should then have
    // and the latest time once they are added, which is the greater of the two.
    struct Case {
        const char* name;
        std::vector<ContentRecord> lines;
        double latest;
        std::vector<double> moved;
        double returned;
    };
    // Minus infinity comes before every time, so with an empty log no line needs to move.
    const double inf = std::numeric_limits<double>::infinity();
    // Lines move by the fewest whole seconds that put the first of them strictly after the latest
    // time, which keeps their fractions and the gaps between them. With 199.75 against 200 one
    // second is enough, giving 200.75; with 100 against 100 it also takes one, because equal isn't
    // after.
    const std::vector<Case> cases = {
        {"clock ahead of the log", {update(100), update(100.5)}, 90, {100, 100.5}, 100.5},
        {"clock behind the log", {update(100.25), update(100.5)}, 200, {200.25, 200.5}, 200.5},
        {"behind by less than a second", {update(199.75)}, 200, {200.75}, 200.75},
        {"equal to the last line", {update(100)}, 100, {101}, 101},
        {"a create keeps its time", {create(100), update(100)}, 200, {100, 201}, 201},
        {"only creates", {create(100)}, 200, {100}, 200},
        {"an empty log", {update(100)}, -inf, {100}, 100},
        // A peer's line in milliseconds, or from a clock gone far wrong: following it no date could hold the
        // edit.
        {"a line past every date", {update(100), update(100.5)}, 1.8e12, {100, 100.5}, 1.8e12},
    };
    for (const Case& each : cases) {
        // orderAfter changes the lines in place, so each case works on a copy.
        std::vector<ContentRecord> lines = each.lines;
        EXPECT_DOUBLE_EQ(ContentStore::orderAfter(lines, each.latest), each.returned) << each.name;
        // The loop below indexes both lists, so a difference in length has to stop the test here.
        ASSERT_EQ(lines.size(), each.moved.size()) << each.name;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NEAR(lines[i].ts, each.moved[i], 1e-6) << each.name << " line " << i;
            // Moving ts without iso would leave a line that states two different times.
            EXPECT_EQ(lines[i].iso, ContentRecord::isoText(lines[i].ts)) << each.name << " line " << i;
        }
    }
}

// Two devices whose clocks read earlier than a third one's edit of card 1 each
// edit it before reading the other: both edits follow that line, and neither
// is taken for a copy of the other, so both devices fold the same card.
TEST_F(ContentLogFolder, TwoDevicesEditingBehindOneLineKeepBothEdits) {
    const std::map<std::string, NotetypeMeta> basic{
        {"10", NotetypeMeta{"Basic", "", {"Front", "Back"}, {TemplateMeta{0, "Card 1", "{{Front}}", "{{Back}}"}}}}};
    // Later than both devices' clocks by about an hour, so each of their edits has to be moved.
    const double ahead = 1700003600.25;
    const std::vector<std::string> third{
        R"({"ts":1699990000.5,"iso":"x","kind":"card","op":"create","card_id":1,"note_id":1,"notetype_id":10,)"
        R"("ord":0,"deck":"D","fields":{"Front":"chien","Back":"dog"}})",
        line(ahead, R"("kind":"card","op":"update","card_id":1,"fields":{"Back":"hound"})")};
    // Does what a device does with an edit: stamps it with its own clock, moves it past the latest
    // line it knows, and encodes it for the log.
    const auto edit = [&](double clock, const char* field, const char* value) {
        std::vector<ContentRecord> lines{cardUpdate(clock, 1)};
        lines[0].fields = FieldMap{{field, value}};
        ContentStore::orderAfter(lines, ahead);
        return std::vector<std::string>{encodeJsonLine(lines[0])};
    };
    // The smallest whole step past 1700003600.25 gives 1700003601.123456 here, since .123456 in
    // the same second would still be too early. The other device's edit lands at
    // 1700003600.654321. The kept fractions hold the two apart; at equal times they would share a
    // key and one would be dropped.
    const std::vector<std::string> a = edit(1700000000.123456, "Front", "chat");
    const std::vector<std::string> b = edit(1700000042.654321, "Back", "cat");
    // The third device's log is published in both views, so the two differ only in whose edit is
    // local.
    const auto view = [&](const std::vector<std::string>& mine, const std::vector<std::string>& theirs) {
        std::filesystem::remove_all(folder.path() / "root");
        write(local(), mine);
        write(devices() / "OTHER.content.jsonl", theirs);
        write(devices() / "THIRD.content.jsonl", third);
        const ContentStore::Folded folded = load().fold({}, basic);
        EXPECT_EQ(folded.cards.size(), 1u);
        // EXPECT doesn't stop on failure, and ASSERT can't be used in a lambda that returns a
        // value, so the empty case is handled here before front() is called.
        return folded.cards.empty() ? FieldMap{} : folded.cards.front().fields;
    };
    // "cat" replaces "hound" only because that edit now sorts after the third device's line; at
    // its own clock time it would have been overwritten.
    EXPECT_EQ(view(a, b), (FieldMap{{"Front", "chat"}, {"Back", "cat"}}));
    EXPECT_EQ(view(b, a), (FieldMap{{"Front", "chat"}, {"Back", "cat"}}));
}
