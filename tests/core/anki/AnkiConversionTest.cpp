// Converting Anki collections: the sample collection through each package
// layout, the scheduling state rules (memory state, steps left, due numbers,
// filtered decks, review kinds), both layouts' settings, note types and decks,
// every failure, and the real Anki files of the shared fixtures.
#include "core/anki/AnkiConversion.hpp"

#include "core/anki/AnkiPresets.hpp"
#include "core/anki/ImportDatabase.hpp"
#include "core/anki/ImportFailure.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/store/StoreDataError.hpp"
#include "core/store/StoreLoader.hpp"
#include "engine/FSRS.hpp"
#include "tests/core/anki/PackageBuilder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using Kind = ImportFailure::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using namespace test;

// The folder comes from the build. Tests that read it go through AnkiConversionFixtureTest, which
// skips them when the fixtures are absent.
const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";
// Given to convert in place of a fresh random identity, so that two conversions of the same data
// can be compared byte for byte.
constexpr const char* fixedID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Ids of the sample collection (PackageBuilder's sampleCollection).
constexpr std::int64_t basicType = 1700000000001;
constexpr std::int64_t clozeType = 1700000000002;
// The preset behind the French deck: learning steps of 1, 10 and 60 minutes and one relearning
// step of 5. In a legacy file this id is its key in the bundle; in a modern one its name is.
constexpr std::int64_t languagesPreset = 1700000000100;
constexpr std::int64_t frenchDeck = 1700000000201;
constexpr std::int64_t reviewCard = 1700000200001;
// Card ids are Unix times in milliseconds, and a new card is due at that time: this one gives
// 2023-11-14T22:16:40.002Z.
constexpr std::int64_t newCard = 1700000200002;
constexpr std::int64_t learningCard = 1700000200003;
constexpr std::int64_t suspendedCard = 1700000200004;
constexpr std::int64_t filteredCard = 1700000200005;
constexpr std::int64_t crt = 1700006400; // 2023-11-15T00:00:00Z

// Gives a due day number the text a bundle holds for it, counting whole days from crt. day(10) is
// 1700006400 + 864000 = 1700870400, written 2023-11-25T00:00:00.000Z.
std::string day(std::int64_t dayNumber) {
    return ISO::fractional().format(static_cast<double>(crt + dayNumber * 86400));
}

// Returns a reference into the bundle, so the bundle must outlive it. A missing card throws, which
// ends the test with the id in its message instead of reading past the end.
const BundleCard& cardOf(const ReviewBundle& bundle, std::int64_t cid) {
    auto found = std::find_if(bundle.cards.begin(), bundle.cards.end(),
                              [cid](const BundleCard& card) { return card.cid == cid; });
    if (found == bundle.cards.end()) throw std::runtime_error("no card " + std::to_string(cid));
    return *found;
}

// nlohmann's default object walks its keys in sorted order, not in the order of the text, so
// callers compare the result without regard to order.
std::vector<std::string> keysOf(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Runs SQL on a database the test made.
void execute(const fs::path& file, const std::string& sql) {
    // The assertions here need a void function, and a failed one leaves only this helper: the
    // calling test records the failure and goes on.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // The message is copied before sqlite3_free releases it, and the database is closed before the
    // result is asserted, so a failed statement leaves no open connection behind.
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << text;
}

// Writes bytes as the inside of an SQL blob literal X'…', two digits each: 0x0A becomes "0A". The
// loop takes unsigned char because a negative char would give a negative index after the shift.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Quotes text as an SQL string by doubling its apostrophes: l'eau becomes 'l''eau'. The JSON texts
// written back by patchLegacy may hold them.
std::string quotedSql(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Rewrites one JSON column of a legacy `col` row.
void patchLegacy(const fs::path& file, const std::string& column,
                 const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json value;
    {
        // The inner block closes the reading connection before execute opens its own to write;
        // value is declared outside it to carry the JSON across.
        ImportDatabase db(file);
        const ImportDatabase::Rows rows = db.rows("SELECT " + column + " FROM col");
        value = rows[0].object(column);
    }
    edit(value);
    execute(file, "UPDATE col SET " + column + " = " + quotedSql(value.dump()));
}

// A database written in a temporary folder, converted with a fixed collection id.
class Collection {
public:
    // Writes the file at once, so a test can damage it with execute or patchLegacy before the
    // first conversion.
    Collection(const AnkiCollection& collection, AnkiSchema schema) : schema(schema) {
        writeAnkiDatabase(collection, schema, file());
    }
    fs::path file() const { return folder.path() / "collection.anki2"; }

    // Opens the file anew on each call, so changes made between two calls are seen by the second.
    AnkiImport::Converted convert() const {
        ImportDatabase db(file());
        return AnkiImport::convert(db, [] { return std::string(fixedID); });
    }
    ReviewBundle bundle() const { return decodeBundle(convert().data); }
    // Gives the kind of an ImportFailure, or nothing when the conversion succeeded. Other
    // exceptions, such as the JSON and store errors, pass through and fail the test unless it
    // expects them by type.
    std::optional<Kind> failure() const {
        try {
            convert();
        } catch (const ImportFailure& failure) {
            return failure.kind;
        }
        return std::nullopt;
    }

    AnkiSchema schema;

private:
    // Member initialisers run before the constructor's body, so the folder exists by the time that
    // body calls file().
    TemporaryFolder folder{"anki-convert-"};
};

// Bundles key a preset by name in the modern layout and by id in the legacy one: the Languages
// preset is "Languages" in the first and "1700000000100" in the second.
std::string presetKey(AnkiSchema schema, std::int64_t id, const std::string& name) {
    return schema == AnkiSchema::modern ? name : std::to_string(id);
}

// --- The sample collection through each package layout --------------------------

class AnkiConversionLayoutTest : public ::testing::TestWithParam<PackageLayout> {};

// Takes the same sample through the whole path, from package file to staged bundle.json, for each
// layout. The expectations are shared, so a difference between layouts shows up as a failure; only
// the preset keys depend on the schema.
TEST_P(AnkiConversionLayoutTest, SampleCollectionBecomesItsBundle) {
    const PackageLayout layout = GetParam();
    // Of the three layouts only anki21b carries the modern schema; the other two hold a legacy
    // database.
    const AnkiSchema schema = layout == PackageLayout::anki21b ? AnkiSchema::modern : AnkiSchema::legacy;
    TemporaryFolder work("anki-convert-");
    const fs::path package = work.path() / "sample.apkg";
    writePackage(package, sampleCollection(), layout,
                 {{"hello.jpg", "JPEG bytes"}, {"merci.mp3", "MP3 bytes"}});

    const PreparedCollection prepared = AnkiImport::prepare(package, work.path() / "staging");
    EXPECT_EQ(prepared.cards, 5);
    EXPECT_EQ(prepared.reviews, 7);
    EXPECT_EQ(prepared.media, 2);
    // The filtered deck "Cram" counts among the four, though no card has it as its home deck.
    EXPECT_EQ(prepared.decks, 4);

    const std::string bytes = readFile(prepared.directory / "bundle.json");
    const ReviewBundle bundle = decodeBundle(bytes);
    EXPECT_EQ(bundle.deck, "collection");
    EXPECT_EQ(bundle.source, "anki-export");
    ASSERT_TRUE(bundle.collection_id);
    // The identity is random here, so only its form is checked: an upper-case version 4 UUID, with
    // 4 opening the third group and 8, 9, A or B the fourth.
    EXPECT_THAT(
        *bundle.collection_id,
        ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    EXPECT_EQ(bundle.crt, crt);
    EXPECT_THAT(*bundle.decks, ElementsAre("Cram", "Default", "Languages", "Languages::French"));

    // The default scheduler is never one of the collection's presets.
    EXPECT_EQ(bundle.scheduler.learningSteps, std::vector<double>({60, 600}));
    EXPECT_EQ(bundle.scheduler.maximumInterval, 36500);
    const std::string languages = presetKey(schema, languagesPreset, "Languages");
    const std::string standard = presetKey(schema, 1, "Default");
    ASSERT_TRUE(bundle.schedulers);
    EXPECT_THAT(*bundle.schedulers, ::testing::SizeIs(2));
    const fsrs::SchedulerConfig& tuned = bundle.schedulers->at(languages);
    EXPECT_EQ(tuned.learningSteps, std::vector<double>({60, 600, 3600}));
    EXPECT_EQ(tuned.relearningSteps, std::vector<double>({300}));
    EXPECT_EQ(tuned.maximumInterval, 3650);
    // The modern layout stores this as a 32-bit float, where 0.85 becomes about 0.85000002. The
    // tolerance takes in that rounding and is still far narrower than a real change.
    EXPECT_NEAR(tuned.desiredRetention, 0.85, 1e-7);
    EXPECT_EQ(tuned.newPerDay, 15);
    EXPECT_EQ(tuned.reviewsPerDay, 150);
    EXPECT_EQ(bundle.schedulers->at(standard).newPerDay, 20);

    ASSERT_TRUE(bundle.notetypes);
    const NotetypeMeta& basic = bundle.notetypes->at(std::to_string(basicType));
    EXPECT_EQ(basic.name, "Basic");
    EXPECT_EQ(basic.css, ".card { font-family: arial; }");
    EXPECT_THAT(basic.fields, ElementsAre("Front", "Back"));
    EXPECT_THAT(basic.templates, ElementsAre(TemplateMeta{0, "Card 1", "{{Front}}",
                                                          "{{FrontSide}}\n\n<hr id=answer>\n\n{{Back}}"}));
    EXPECT_TRUE(bundle.notetypes->at(std::to_string(clozeType)).isCloze());

    std::vector<std::int64_t> order;
    for (const BundleCard& card : bundle.cards)
        order.push_back(card.cid);
    EXPECT_THAT(order, ElementsAre(reviewCard, newCard, learningCard, suspendedCard, filteredCard));

    // A review card with Anki's memory state in `data`.
    const BundleCard& review = cardOf(bundle, reviewCard);
    EXPECT_EQ(review.home_deck, "Languages::French");
    EXPECT_EQ(review.notetype, "Basic");
    EXPECT_EQ(review.notetype_id, basicType);
    EXPECT_EQ(review.ord, 0);
    // Fields come back sorted by name, not in note type order, so Back stands before Front.
    EXPECT_THAT(review.fields,
                ElementsAre(Pair("Back", "hello <img src=\"hello.jpg\">"), Pair("Front", "bonjour")));
    // Only new cards have a position; for this one the due number is a day.
    EXPECT_EQ(review.position, std::nullopt);
    EXPECT_EQ(review.preset, languages);
    EXPECT_EQ(review.spoken_question, "bonjour");
    EXPECT_EQ(review.expected_answer, "hello");
    EXPECT_TRUE(review.voice_eligible);
    EXPECT_FALSE(review.suspended);
    EXPECT_EQ(review.reviews, 3);
    // In order: state, step, stability, difficulty, due, last review. A review card has no step,
    // the memory is the one stored in the card's data, and the due date is day 10 after crt.
    EXPECT_EQ(review.state, (BundleCardState{2, std::nullopt, 12.5, 5.2, "2023-11-25T00:00:00.000Z",
                                             "2023-11-14T22:21:40.001Z"}));

    // A new card: its position, and due at its creation.
    const BundleCard& fresh = cardOf(bundle, newCard);
    // For a new card Anki's due number is a place in the queue, so 3 becomes the position and
    // plays no part in the date.
    EXPECT_EQ(fresh.position, 3);
    EXPECT_EQ(fresh.reviews, 0);
    EXPECT_EQ(fresh.state,
              (BundleCardState{1, 0, std::nullopt, std::nullopt, "2023-11-14T22:16:40.002Z", std::nullopt}));

    // A cloze card in learning: replayed memory, due from its Unix-second due.
    const BundleCard& learning = cardOf(bundle, learningCard);
    EXPECT_EQ(learning.notetype, "Cloze");
    EXPECT_EQ(learning.spoken_question, "\u2026 is the capital of France");
    EXPECT_EQ(learning.expected_answer, "Paris");
    EXPECT_EQ(learning.reviews, 1);
    EXPECT_EQ(learning.state.state, 1);
    // The due number is 1700010000, far too large for a day count, so it is read as Unix seconds:
    // crt plus 3600, one hour after midnight.
    EXPECT_EQ(learning.state.due, "2023-11-15T01:00:00.000Z");
    EXPECT_EQ(learning.state.last_review, "2023-11-14T22:23:20.001Z");
    ASSERT_TRUE(learning.state.stability);
    EXPECT_NEAR(*learning.state.stability, 0.212, 1e-6); // w0: the first answer was "again"

    // Suspended, its manual review-log entry not counted.
    const BundleCard& suspended = cardOf(bundle, suspendedCard);
    EXPECT_TRUE(suspended.suspended);
    EXPECT_EQ(suspended.ord, 1);
    EXPECT_EQ(suspended.expected_answer, "France");
    // The log holds two entries for this card, but a manual one is not an answer and does not
    // raise the count.
    EXPECT_EQ(suspended.reviews, 1);
    EXPECT_EQ(suspended.state.due, day(12));

    // Moved into a filtered deck: home deck, preset and due from where it came from.
    const BundleCard& filtered = cardOf(bundle, filteredCard);
    EXPECT_EQ(filtered.home_deck, "Default");
    EXPECT_EQ(filtered.preset, standard);
    // Its current due belongs to the filtered deck. The original due, day 15, is the one that
    // counts.
    EXPECT_EQ(filtered.state.due, day(15));

    ASSERT_TRUE(bundle.anki_history);
    ASSERT_EQ(bundle.anki_history->size(), 7u);
    // The row keeps Anki's own numbers unconverted. The interval of -600 is Anki's way of writing
    // 600 seconds, where a positive number would mean days.
    EXPECT_THAT(bundle.anki_history->front(),
                ElementsAre(Pair("id", 1700000300001), Pair("cid", reviewCard), Pair("usn", 0),
                            Pair("ease", 3), Pair("ivl", -600), Pair("lastIvl", 0), Pair("factor", 2500),
                            Pair("time", 6000), Pair("type", 0)));
    // The manual entry left out of the suspended card's count is still carried in the history.
    EXPECT_THAT(bundle.anki_history->at(5), ::testing::Contains(Pair("type", 4)));

    // The written form: every key of a root and a card, absent values as null, no "deleted".
    const nlohmann::json raw = nlohmann::json::parse(bytes);
    EXPECT_THAT(keysOf(raw), ::testing::UnorderedElementsAre("deck", "decks", "source", "collection_id",
                                                             "crt", "scheduler", "schedulers", "notetypes",
                                                             "cards", "anki_history"));
    // The second card is the new one, chosen because it lacks stability and a last review, which
    // must be written as null and not dropped.
    const nlohmann::json& written = raw["cards"][1];
    EXPECT_THAT(keysOf(written), ::testing::UnorderedElementsAre(
                                     "cid", "nid", "home_deck", "notetype", "notetype_id", "ord", "fields",
                                     "position", "preset", "spoken_question", "expected_answer",
                                     "voice_eligible", "suspended", "reviews", "state"));
    EXPECT_TRUE(raw["cards"][0]["position"].is_null());
    EXPECT_TRUE(written["state"]["stability"].is_null());
    EXPECT_TRUE(written["state"]["last_review"].is_null());
}

// The suite names are the entry names without "collection.", whose 11 characters are cut off:
// anki2, anki21 and anki21b. The dot has to go because test names may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, AnkiConversionLayoutTest,
                         ::testing::Values(PackageLayout::anki2, PackageLayout::anki21,
                                           PackageLayout::anki21b),
                         [](const auto& info) { return collectionEntryName(info.param).substr(11); });

// --- Scheduling state ------------------------------------------------------------

class AnkiConversionSchemaTest : public ::testing::TestWithParam<AnkiSchema> {
protected:
    // The sample collection with its cards and history replaced by one card in
    // Languages::French (learning steps 1, 10 and 60 minutes; relearning 5).
    static AnkiCollection withCard(const AnkiCard& card, const std::vector<AnkiReview>& reviews = {}) {
        // Notes, note types, decks and presets stay as in the sample, so the one card still finds
        // all it refers to. Its result is therefore cards.at(0) of the bundle.
        AnkiCollection collection = sampleCollection();
        collection.cards = {card};
        collection.reviews = reviews;
        return collection;
    }
    // The queue follows the type, so the card is never suspended unless a test changes it. With
    // the default data "{}" it has no stored memory, and its state comes from replaying the
    // history.
    static AnkiCard card(std::int64_t type, std::int64_t due, std::string data = "{}",
                         std::int64_t left = 0) {
        AnkiCard made;
        made.id = reviewCard;
        made.noteId = 1700000100001;
        made.deckId = frenchDeck;
        made.type = type;
        made.queue = type;
        made.due = due;
        made.left = left;
        made.data = std::move(data);
        return made;
    }
};

std::string schemaName(const ::testing::TestParamInfo<AnkiSchema>& info) {
    return info.param == AnkiSchema::modern ? "modern" : "legacy";
}

// Anki packs two counts into the steps-left number, and the last three digits are the steps
// remaining. The step index is the number of steps less those remaining, kept at 0 or above, with
// a count of zero or less taken as one.
TEST_P(AnkiConversionSchemaTest, StoredMemoryStateAndStepsLeft) {
    const std::vector<AnkiReview> history = {{1700000300000, reviewCard, 3, 0, 0, 0, 1000, 0},
                                             {1700000400000, reviewCard, 1, 0, 0, 0, 1000, 2}};
    const std::string memory = R"({"\u0073":12.5,"d":5.2})"; // "s", escaped
    struct Case {
        const char* name;
        std::int64_t type;
        std::int64_t left;
        std::int64_t state;
        std::optional<std::int64_t> step;
    };
    // Worked through: 2002 leaves 2 of the 3 learning steps, so the index is 1. 1009 leaves 9,
    // more than there are, so the index stops at 0. 0 and -5 count as one left, giving 2. 1002 on
    // the single relearning step would give -1 and also stops at 0.
    const Case cases[] = {
        {"review card has no step", 2, 0, 2, std::nullopt},
        {"relearning with more steps left than it has", 3, 1002, 3, 0},
        {"relearning with none left counts one", 3, 0, 3, 0},
        {"learning with two of three left", 1, 2002, 1, 1},
        {"learning with none left counts one", 1, 0, 1, 2},
        {"learning with a negative count counts one", 1, -5, 1, 2},
        {"learning with more left than it has", 1, 1009, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReviewBundle bundle =
            Collection(withCard(card(c.type, 700, memory, c.left), history), GetParam()).bundle();
        const BundleCardState& state = bundle.cards.at(0).state;
        // The stored stability and difficulty are taken as they stand, whatever the two logged
        // answers would replay to. The last review is the later of them, 1700000400 seconds, or
        // 22:20:00.
        EXPECT_EQ(state, (BundleCardState{c.state, c.step, 12.5, 5.2, day(700), "2023-11-14T22:20:00.000Z"}));
    }

    // Without history there is no last review.
    const ReviewBundle alone = Collection(withCard(card(2, 700, memory)), GetParam()).bundle();
    EXPECT_EQ(alone.cards.at(0).state.last_review, std::nullopt);
}

// A stored memory is all or nothing: if either half is missing, of the wrong kind or out of range,
// neither is used and the history is replayed instead. The conversion itself must not fail over
// it.
TEST_P(AnkiConversionSchemaTest, UnusableMemoryStatesLeaveTheReplay) {
    // One "again" on a new card: stability w0 of the card's preset.
    const std::vector<AnkiReview> history = {{1700000300000, reviewCard, 1, 0, 0, 0, 1000, 0}};
    // A usable state beside a value nested past the JSON readers' limit is not read at all.
    const std::string tooDeep = R"({"s":12.5,"d":5.2,"x":)" + std::string(jsonDepthLimit, '[') +
                                std::string(jsonDepthLimit, ']') + "}";
    // In turn: difficulty above 10, stability of zero, a string for a number, difficulty below 1,
    // a number too large for a double, text that is not JSON, an array, and no text at all. The
    // over-deep value comes last.
    for (const std::string& data : {std::string(R"({"s":12.5,"d":11})"), std::string(R"({"s":0,"d":5})"),
                                    std::string(R"({"s":"12","d":5})"), std::string(R"({"s":1,"d":0.5})"),
                                    std::string(R"({"s":1e999,"d":5})"),
                                    std::string("not json"), std::string("[1,2]"), std::string(), tooDeep}) {
        SCOPED_TRACE(data.substr(0, 40));
        const ReviewBundle bundle = Collection(withCard(card(2, 700, data), history), GetParam()).bundle();
        const BundleCardState& state = bundle.cards.at(0).state;
        // The card row says review, but the replay of one "again" gives learning at the first
        // step, and the replay wins. Only the due date still comes from the row.
        EXPECT_EQ(state.state, 1);
        EXPECT_EQ(state.step, 0);
        ASSERT_TRUE(state.stability);
        EXPECT_NEAR(*state.stability, 0.212, 1e-6);
        // A card that is not new takes its due from the card row all the same.
        EXPECT_EQ(state.due, day(700));
    }
}

TEST_P(AnkiConversionSchemaTest, HistoryIsReplayedWithTheCardsPreset) {
    // After one "again" a new card's stability is w0 of its preset's weights.
    AnkiCollection collection =
        withCard(card(1, 1700010000), {{1700000300000, reviewCard, 1, 0, 0, 0, 1000, 0}});
    // This is the Languages preset, used by the card's deck. 1.5 is exact as a 32-bit float too,
    // so the result can be compared for equality in both layouts.
    collection.presets[1].fsrsParameters[0] = 1.5;
    const BundleCardState tuned = Collection(collection, GetParam()).bundle().cards.at(0).state;
    EXPECT_EQ(tuned.stability, 1.5);

    // Without a preset of its own the card takes the defaults' w0.
    collection.decks[2].presetId.reset();
    const BundleCardState standard = Collection(collection, GetParam()).bundle().cards.at(0).state;
    ASSERT_TRUE(standard.stability);
    EXPECT_NEAR(*standard.stability, 0.212, 1e-12);
}

TEST_P(AnkiConversionSchemaTest, DueNumbersAndPositions) {
    struct Case {
        const char* name;
        AnkiCard card;
        std::string due;
        std::optional<std::int64_t> position;
    };
    // A card lent to a filtered deck: its deck is the filtered one, its original deck the French
    // one. The due of -100000 has meaning only inside the filtered deck and must give way to the
    // original due.
    AnkiCard moved = card(2, -100000);
    moved.originalDeckId = frenchDeck;
    moved.deckId = 1700000000300;
    moved.originalDue = 15;
    AnkiCard movedWithoutOriginalDue = moved;
    // An original due of 0 means that none was kept, so the current due is used even though the
    // card sits in a filtered deck.
    movedWithoutOriginalDue.originalDue = 0;
    movedWithoutOriginalDue.due = 20;
    AnkiCard stray = card(2, 5);
    stray.originalDue = 9; // only a card in a filtered deck has an original due
    AnkiCard fresh = card(0, 42);
    fresh.originalDue = 7; // new cards keep the due of their replay, whatever the row says
    // The border lies at 100000: up to and including it a due is a day number, above it Unix
    // seconds. So 100000 falls some 273 years after crt, while 100001 is one day, 3 hours, 46
    // minutes and 41 seconds into 1970.
    const Case cases[] = {
        {"largest day number", card(2, 100000), ISO::fractional().format(crt + 100000.0 * 86400),
         std::nullopt},
        {"smallest Unix time", card(2, 100001), "1970-01-02T03:46:41.000Z", std::nullopt},
        {"relearning by day", card(3, 3), day(3), std::nullopt},
        {"filtered with its original due", moved, day(15), std::nullopt},
        {"filtered without an original due", movedWithoutOriginalDue, day(20), std::nullopt},
        {"original due outside a filtered deck", stray, day(5), std::nullopt},
        {"new card", fresh, "2023-11-14T22:16:40.001Z", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BundleCard converted = Collection(withCard(c.card), GetParam()).bundle().cards.at(0);
        EXPECT_EQ(converted.state.due, c.due);
        EXPECT_EQ(converted.position, c.position);
        // Holds for the moved cards as well: home is the original deck, not the filtered one.
        EXPECT_EQ(converted.home_deck, "Languages::French");
    }
}

// A collection on the first scheduler, exported by Anki as a collection package (which states
// version 1) and as a deck package (whose database states none): Anki upgrades both alike, and
// the card it graduated with three Goods is a review card either way.
TEST(AnkiConversionPackageTest, FirstSchedulerCollectionReadsAlikeFromBothPackages) {
    AnkiCollection collection = sampleCollection();
    AnkiCard graduated;
    graduated.id = reviewCard;
    graduated.noteId = 1700000100001;
    graduated.deckId = frenchDeck; // three learning steps
    graduated.type = 2;
    graduated.queue = 2;
    graduated.due = 700;
    graduated.interval = 5;
    collection.cards = {graduated};
    // After one "again" the Goods follow at 1, 10 and 60 minutes, exactly the deck's three
    // learning steps. Each is stored as 2; taken as the four-button Hard they would not move the
    // card through its steps, and it would end up in learning.
    collection.reviews = {{1700000300000, reviewCard, 1, 0, 0, 0, 1000, 0},
                          {1700000360000, reviewCard, 2, 0, 0, 0, 1000, 0},
                          {1700000960000, reviewCard, 2, 0, 0, 0, 1000, 0},
                          {1700004560000, reviewCard, 2, 5, 0, 2500, 1000, 0}};
    TemporaryFolder work("anki-convert-");
    // Sets the version on the shared collection before writing, so the two packages differ only in
    // that version and their names. Each is staged in a folder of its own.
    auto stateFrom = [&](const char* name, std::optional<std::int64_t> version) {
        collection.schedulerVersion = version;
        const fs::path package = work.path() / name;
        writePackage(package, collection, PackageLayout::anki2, {});
        const PreparedCollection prepared = AnkiImport::prepare(package, work.path() / (std::string(name) + "-staging"));
        return readBundle(prepared.directory / "bundle.json").cards.at(0).state;
    };
    const BundleCardState whole = stateFrom("collection.colpkg", 1);
    const BundleCardState deck = stateFrom("deck.apkg", std::nullopt);
    EXPECT_EQ(whole.state, 2);
    EXPECT_EQ(whole.due, day(700));
    // The whole state is compared, so memory and last review must agree as well as the state
    // number.
    EXPECT_EQ(deck, whole);
}

// A row is replayed when its ease is 1 to 4 and it is not a manual entry. Here that leaves the
// first row and the filtered-deck row of type 3; ease 0, type 4, ease 5 and the row of another
// card drop out.
TEST_P(AnkiConversionSchemaTest, OnlyAnswersAreReplayedButEveryRowIsCarried) {
    const std::vector<AnkiReview> history = {
        {1700000300000, reviewCard, 3, 0, 0, 0, 1000, 0}, {1700000300100, reviewCard, 0, 0, 0, 0, 0, 1},
        {1700000300200, reviewCard, 3, 0, 0, 0, 0, 4},    {1700000300300, reviewCard, 5, 0, 0, 0, 0, 1},
        {1700000300400, reviewCard, 2, 0, 0, 0, 0, 3},    {1700000300500, 999, 3, 0, 0, 0, 0, 1},
    };
    const Collection collection(withCard(card(2, 10), history), GetParam());
    const AnkiImport::Converted converted = collection.convert();
    // This counts rows of the log, including the one whose card 999 does not exist; the card's own
    // count below covers replayed answers only.
    EXPECT_EQ(converted.reviews, 6);
    EXPECT_EQ(converted.cards, 1);
    const ReviewBundle bundle = decodeBundle(converted.data);
    EXPECT_EQ(bundle.cards.at(0).reviews, 2);
    // The time of the fifth row, the last one replayed. The manual row and the one with ease 5
    // come earlier, and the later row belongs to another card.
    EXPECT_EQ(bundle.cards.at(0).state.last_review, "2023-11-14T22:18:20.400Z");
    EXPECT_EQ(bundle.anki_history->size(), 6u);
}

TEST_P(AnkiConversionSchemaTest, FirstSchedulerLearningAnswersAreReadOnTheFourButtonScale) {
    // Learning (type 0) and relearning (type 2) answers of the three-button scheduler: 2 Good,
    // 3 Easy. Review answers (type 1) and ease 1 mean the same on both scales.
    auto history = [](std::int64_t learningGood, std::int64_t learningEasy, std::int64_t relearningGood) {
        // The parameters are the eases of the learning and relearning answers that mean different
        // things on the two scales. The other three rows are the same in each variant.
        return std::vector<AnkiReview>{
            {1700000300000, reviewCard, 1, 0, 0, 0, 1000, 0},
            {1700000360000, reviewCard, learningGood, 0, 0, 0, 1000, 0},
            {1700000960000, reviewCard, learningEasy, 0, 0, 0, 1000, 0},
            {1700400000000, reviewCard, 2, 0, 0, 0, 1000, 1},
            {1700900000000, reviewCard, 1, 0, 0, 0, 1000, 1},
            {1700900600000, reviewCard, relearningGood, 0, 0, 0, 1000, 2},
        };
    };
    auto stateOf = [&](const std::vector<AnkiReview>& reviews, std::optional<std::int64_t> version) {
        // The card stores no memory state, so stability and difficulty depend wholly on the
        // replayed eases.
        AnkiCollection collection = withCard(card(2, 10), reviews);
        collection.schedulerVersion = version;
        return Collection(collection, GetParam()).bundle();
    };
    // The same button presses told three ways. The first log on version 1 must read like the
    // second, whose eases are already raised by one (2 to 3, 3 to 4). The third keeps the low
    // eases on version 2, where they mean Hard and Good, and must come out different.
    const ReviewBundle first = stateOf(history(2, 3, 2), 1);
    const ReviewBundle raised = stateOf(history(3, 4, 3), 2);
    const ReviewBundle second = stateOf(history(2, 3, 2), 2);
    const BundleCardState& replayed = first.cards.at(0).state;
    EXPECT_EQ(replayed.state, raised.cards.at(0).state.state);
    EXPECT_EQ(replayed.step, raised.cards.at(0).state.step);
    EXPECT_EQ(replayed.stability, raised.cards.at(0).state.stability);
    EXPECT_EQ(replayed.difficulty, raised.cards.at(0).state.difficulty);
    EXPECT_NE(replayed.stability, second.cards.at(0).state.stability);
    EXPECT_NE(replayed.difficulty, second.cards.at(0).state.difficulty);
    // Anki reads a collection that states no version, or any other than 2, as on the first
    // scheduler; only 2 replays the stored eases.
    for (std::optional<std::int64_t> version : {std::optional<std::int64_t>(), std::optional<std::int64_t>(3),
                                                std::optional<std::int64_t>(0)}) {
        // -1 stands for "no version" in the trace only; it is not passed to the conversion.
        SCOPED_TRACE(version.value_or(-1));
        const ReviewBundle unstated = stateOf(history(2, 3, 2), version);
        EXPECT_EQ(unstated.cards.at(0).state.stability, replayed.stability);
        EXPECT_EQ(unstated.cards.at(0).state.difficulty, replayed.difficulty);
    }
    // The carried history keeps what Anki stored.
    std::vector<std::int64_t> eases;
    for (const AnkiHistoryRow& row : *first.anki_history)
        for (const auto& [column, value] : row)
            if (column == "ease") eases.push_back(value);
    // The raising by one happens for the replay alone. If it reached the carried rows, this list
    // would show 3, 4 and 3 in the learning and relearning places.
    EXPECT_EQ(eases, (std::vector<std::int64_t>{1, 2, 3, 2, 1, 2}));
    EXPECT_EQ(first.cards.at(0).reviews, 6);
}

TEST_P(AnkiConversionSchemaTest, SuspendedOnlyWhenQueueIsMinusOne) {
    // Anki also uses -2 and -3, for buried cards, which come back by themselves. They must not be
    // taken for suspended ones, so a test for any negative queue would be wrong.
    for (std::int64_t queue : {-1, -2, -3, 0, 2}) {
        AnkiCard buried = card(2, 10);
        buried.queue = queue;
        EXPECT_EQ(Collection(withCard(buried), GetParam()).bundle().cards.at(0).suspended, queue == -1)
            << queue;
    }
}

TEST_P(AnkiConversionSchemaTest, NotesWithTheWrongNumberOfValuesFail) {
    AnkiCollection collection = sampleCollection();
    // The note type has two fields. Three values are too many, and the empty text that follows
    // splits into one empty value, which is too few; neither is cut or padded to fit.
    collection.notes[0].fields = {"un", "deux", "trois"};
    EXPECT_EQ(Collection(collection, GetParam()).failure(), Kind::unexpectedFieldCount);
    collection.notes[0].fields = {}; // an empty text is one value
    EXPECT_EQ(Collection(collection, GetParam()).failure(), Kind::unexpectedFieldCount);
}

TEST_P(AnkiConversionSchemaTest, MissingReferencesFail) {
    struct Case {
        // The number 42 is held by no note, note type or deck of the sample. Each case breaks one
        // link, including the original deck, which is checked as well as the deck the card lies
        // in.
        const char* name;
        std::function<void(AnkiCollection&)> edit;
    };
    const Case cases[] = {
        {"no note", [](AnkiCollection& c) { c.cards[0].noteId = 42; }},
        {"no note type", [](AnkiCollection& c) { c.notes[0].noteTypeId = 42; }},
        {"no deck", [](AnkiCollection& c) { c.cards[0].deckId = 42; }},
        {"no original deck", [](AnkiCollection& c) { c.cards[4].originalDeckId = 42; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnkiCollection collection = sampleCollection();
        c.edit(collection);
        EXPECT_EQ(Collection(collection, GetParam()).failure(), Kind::missingReference);
    }
}

TEST_P(AnkiConversionSchemaTest, IdsHeldTwiceFail) {
    // The table is rebuilt without its key, then one row is repeated under its own id.
    for (const char* table : {"notes", "cards"}) {
        SCOPED_TRACE(table);
        const Collection collection(sampleCollection(), GetParam());
        const std::string t(table);
        // CREATE TABLE … AS SELECT copies columns and rows but not the primary key. Without that
        // step SQLite would refuse the repeated row, and the test could not reach the converter's
        // own check.
        execute(collection.file(),
                "CREATE TABLE copied AS SELECT * FROM " + t + "; DROP TABLE " + t + "; CREATE TABLE " + t +
                    " AS SELECT * FROM copied; DROP TABLE copied;" + " INSERT INTO " + t + " SELECT * FROM " +
                    t + " WHERE rowid = (SELECT min(rowid) FROM " + t + ")");
        EXPECT_EQ(collection.failure(), Kind::unsupportedSchema);
    }
}

TEST_P(AnkiConversionSchemaTest, EmptyCollectionTableFails) {
    const Collection collection(sampleCollection(), GetParam());
    // The table is still there but has no row, which is told apart from a damaged schema by its
    // own failure kind.
    execute(collection.file(), "DELETE FROM col");
    EXPECT_EQ(collection.failure(), Kind::noCollection);
}

TEST_P(AnkiConversionSchemaTest, ReviewLogValuesJsonCannotCarry) {
    const Collection collection(sampleCollection(), GetParam());
    // SQLite lets an integer column keep 2.5 as a real number. The value can be written as JSON,
    // but reading the bundle back refuses it where a whole number is due, hence a read error.
    execute(collection.file(), "UPDATE revlog SET factor = 2.5 WHERE id = 1700000300001");
    EXPECT_THROW(collection.convert(), JsonReadError);
    // A blob stays a blob in any column. The byte FF cannot occur in UTF-8 text, so here it is the
    // writing that fails.
    execute(collection.file(), "UPDATE revlog SET factor = X'00FF' WHERE id = 1700000300001");
    EXPECT_THROW(collection.convert(), JsonWriteError);
    // Every column is carried, a NULL one left out of its row.
    execute(collection.file(),
            "UPDATE revlog SET factor = 2500; ALTER TABLE revlog ADD COLUMN extra integer; "
            "UPDATE revlog SET extra = 5 WHERE id = 1700000300001");
    const ReviewBundle bundle = collection.bundle();
    // The nine usual columns plus the added one. The following row has NULL there and so keeps
    // nine: a missing key, not a null value.
    EXPECT_THAT(bundle.anki_history->at(0), ::testing::SizeIs(10));
    EXPECT_THAT(bundle.anki_history->at(0), ::testing::Contains(Pair("extra", 5)));
    EXPECT_THAT(bundle.anki_history->at(1), ::testing::SizeIs(9));
}

TEST_P(AnkiConversionSchemaTest, PresetValuesTheSchedulerRefusesAreBroughtIntoRange) {
    AnkiCollection collection = sampleCollection();
    AnkiPreset& tuned = collection.presets.at(1);
    // Three settings are pushed out of range at once, so the report must list them all for the one
    // preset. The conversion repairs them and goes on, unlike negative learning steps, which are a
    // failure.
    tuned.fsrsParameters.at(4) = 11.2; // what an upgraded FSRS-4.5 list can hold
    tuned.desiredRetention = 0.005;
    tuned.maximumIntervalDays = 73000;
    const AnkiImport::Converted converted = Collection(collection, GetParam()).convert();
    const std::string key = presetKey(GetParam(), languagesPreset, "Languages");
    // The entry begins with the same key the bundle uses for the preset, then lists the changed
    // settings by name, the weight by its index.
    EXPECT_THAT(converted.adjustedPresets,
                ::testing::ElementsAre(key + ": w4, desired retention, maximum interval"));
    const ReviewBundle bundle = decodeBundle(converted.data);
    const fsrs::SchedulerConfig& config = bundle.schedulers->at(key);
    // The weight of 11.2 is brought down to 10, and 73000 days to 36500.
    EXPECT_EQ(config.parameters.at(4), 10);
    EXPECT_EQ(config.maximumInterval, 36500);
    EXPECT_GT(config.desiredRetention, 0.01);
    // The point of the adjustment is that the store's own check then accepts the preset, so that
    // check is run here as well.
    EXPECT_NO_THROW(StoreLoader::checkPreset(key, config));
}

TEST_P(AnkiConversionSchemaTest, TimesNoDateCanHoldAndCollectionsTheStoreRefuseFail) {
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    AnkiCard newest = card(0, 1);
    // A new card's due is its id read as milliseconds, so the largest id asks for a date that the
    // text form cannot hold.
    newest.id = largest; // due at its creation, some 292 million years on
    EXPECT_THROW(Collection(withCard(newest), GetParam()).convert(), JsonWriteError);
    // Here the due number itself is at fault: it is not above 100000, so it is a day count, and
    // one with no possible date.
    EXPECT_THROW(Collection(withCard(card(2, std::numeric_limits<std::int64_t>::min())), GetParam()).convert(),
                 JsonWriteError);

    const Collection farCreation(sampleCollection(), GetParam());
    execute(farCreation.file(), "UPDATE col SET crt = 200000000000"); // dates in the year 8307
    // These dates can still be written, so the failure comes later and has another type: the
    // finished bundle is held to the store's rules before it is returned.
    EXPECT_THROW(farCreation.convert(), StoreDataError);
}

TEST_P(AnkiConversionSchemaTest, EachCallMintsItsIdentityAndNothingElseChanges) {
    const Collection collection(sampleCollection(), GetParam());
    ImportDatabase db(collection.file());
    int calls = 0;
    auto counted = [&calls] { return "ID-" + std::to_string(++calls); };
    // Both conversions use one open database, so this also shows that a conversion leaves it fit
    // for another.
    const ReviewBundle first = decodeBundle(AnkiImport::convert(db, counted).data);
    ReviewBundle second = decodeBundle(AnkiImport::convert(db, counted).data);
    EXPECT_EQ(first.collection_id, "ID-1");
    EXPECT_EQ(second.collection_id, "ID-2");
    // With the one expected difference levelled, the cards must be equal. The lines after it check
    // that the default maker gives a new identity on each call too.
    second.collection_id = first.collection_id;
    EXPECT_EQ(first.cards, second.cards);
    EXPECT_NE(decodeBundle(AnkiImport::convert(db).data).collection_id,
              decodeBundle(AnkiImport::convert(db).data).collection_id);
}

// What a conversion of `file` gives: its bytes, or the failure it raises.
std::string outcome(const fs::path& file, std::size_t readers) {
    try {
        ImportDatabase db(file);
        return AnkiImport::convert(db, [] { return std::string(fixedID); }, readers).data;
    } catch (const std::exception& failure) {
        // The type name goes into the text along with the message, so two outcomes are equal only
        // if the same kind of exception was thrown with the same words.
        return std::string("failed: ") + typeid(failure).name() + ": " + failure.what();
    }
}

// The sample collection with 40 more notes and cards, most answered several times.
AnkiCollection manyCards() {
    AnkiCollection collection = sampleCollection();
    for (std::int64_t index = 0; index < 40; ++index) {
        // Consecutive ids above those of the sample, so the added cards follow the sample's five
        // in key order, 45 in all.
        const std::int64_t note = 1700000150000 + index;
        const std::int64_t card = 1700000250000 + index;
        collection.notes.push_back({note, basicType, {"mot " + std::to_string(index), "word"}, ""});
        AnkiCard made;
        made.id = card;
        made.noteId = note;
        made.deckId = index % 2 == 0 ? frenchDeck : 1;
        // Each fifth card is new and gets no answers. Card 7, for example, is a review card in
        // deck 1, due on day 17, without stored memory, and answered twice.
        made.type = index % 5 == 0 ? 0 : 2;
        made.queue = made.type;
        made.due = index % 5 == 0 ? index : 10 + index;
        // Stored and replayed memory states are mixed, so each range of cards is likely to need
        // both.
        made.data = index % 3 == 0 ? R"({"s":8.5,"d":4.25})" : "{}";
        collection.cards.push_back(made);
        // Card index has 1 + index % 6 answers, a day apart, with the ease running through 1 to 4.
        // For index 7 that is two answers, with eases 4 and then 1.
        for (std::int64_t answer = 0; index % 5 != 0 && answer < 1 + index % 6; ++answer)
            collection.reviews.push_back({1700000500000 + answer * 86'400'000 + index * 1000, card,
                                          (index + answer) % 4 + 1, 1, 0, 2500, 3000, answer == 0 ? 0 : 1});
    }
    return collection;
}

// Tables cut into key ranges and read side by side give the bundle one reader
// gives, and fail as it fails: with the first fault in key order.
TEST_P(AnkiConversionSchemaTest, ReadersSideBySideGiveWhatOneReaderGives) {
    // Rebuilds the review log without its primary key, so ids may then be repeated or NULL. A
    // split into id ranges must neither lose such rows nor give them twice.
    const std::string withoutKey = "CREATE TABLE copied AS SELECT * FROM revlog; DROP TABLE revlog;"
                                   " CREATE TABLE revlog AS SELECT * FROM copied; DROP TABLE copied;";
    struct Case {
        const char* name;
        std::function<void(AnkiCollection&)> edit;
        std::string sql;
        // Only a beginning is given, enough to show that the case fails or succeeds as meant. The
        // full text is compared between reader counts below.
        std::string outcome; // how one reader's outcome begins
    };
    const std::string bundle = R"({"deck":"collection")";
    const std::string failure = "failed: " + std::string(typeid(ImportFailure).name()) + ": ";
    const std::string unwritable = "failed: " + std::string(typeid(JsonWriteError).name()) + ": ";
    const Case cases[] = {
        {"as written", {}, "", bundle},
        {"review ids held twice, one missing", {},
         withoutKey + "INSERT INTO revlog SELECT * FROM revlog WHERE cid % 3 = 0;"
                      "UPDATE revlog SET id = NULL WHERE rowid = (SELECT max(rowid) FROM revlog)",
         bundle},
        {"two faulty cards, the earlier one counts",
         [](AnkiCollection& c) {
             // The last card gets a missing note and an earlier one a note with a value too many.
             // With several readers the later range may well finish first, yet the earlier card's
             // fault must be the one reported.
             c.cards.back().noteId = 42;
             c.notes[10].fields.push_back("one too many");
         },
         "", failure + "A note has an unexpected number of fields."},
        {"a card fault before a review that JSON cannot carry",
         [](AnkiCollection& c) { c.cards.back().deckId = 42; },
         "UPDATE revlog SET factor = X'00FF' WHERE id = (SELECT max(id) FROM revlog)",
         failure + "A card refers to a missing note"},
        {"a review that JSON cannot carry", {},
         "UPDATE revlog SET factor = X'00FF' WHERE id = (SELECT max(id) FROM revlog)", unwritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnkiCollection collection = manyCards();
        // An empty std::function throws when called, so the cases without an edit leave it out.
        if (c.edit) c.edit(collection);
        const Collection written(collection, GetParam());
        if (!c.sql.empty()) execute(written.file(), c.sql);
        // The result of a single reader is the yardstick; its beginning is checked so that the
        // comparison below cannot succeed on an unexpected failure shared by all.
        const std::string alone = outcome(written.file(), 1);
        EXPECT_THAT(alone, ::testing::StartsWith(c.outcome));
        // 200 readers are more than the 45 cards, so there cannot be a card for each of them.
        for (std::size_t readers : {2, 3, 8, 200}) {
            SCOPED_TRACE(readers);
            EXPECT_EQ(outcome(written.file(), readers), alone);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Schemas, AnkiConversionSchemaTest,
                         ::testing::Values(AnkiSchema::legacy, AnkiSchema::modern), schemaName);

// --- Layout-specific settings, decks and note types ------------------------------

TEST(AnkiConversionModernTest, DailyLimitsAbove32BitsFail) {
    // In the stored preset message, field 9 is the number of new cards a day and field 10 the
    // number of reviews. The two limits tried are the largest signed 32-bit number and the one
    // after it.
    for (std::uint64_t field : {9u, 10u}) {
        for (std::uint64_t limit : {2'147'483'647ull, 2'147'483'648ull}) {
            SCOPED_TRACE(std::to_string(field) + " " + std::to_string(limit));
            const Collection collection(sampleCollection(), AnkiSchema::modern);
            // The whole message is replaced by this single field, so the other settings are absent
            // and the test also shows what absence means.
            execute(collection.file(), "UPDATE deck_config SET config = X'" +
                                           hex(ProtoEncoder().varint(field, limit).data()) +
                                           "' WHERE id = 1");
            if (limit > 2'147'483'647) {
                EXPECT_EQ(collection.failure(), Kind::deckLimitsOutOfRange);
            } else {
                const fsrs::SchedulerConfig preset = collection.bundle().schedulers->at("Default");
                EXPECT_EQ(field == 9 ? preset.newPerDay : preset.reviewsPerDay, 2'147'483'647);
                // The other limit is absent: 0 new cards, 200 reviews.
                EXPECT_EQ(field == 9 ? preset.reviewsPerDay : preset.newPerDay, field == 9 ? 200 : 0);
                // A preset without step fields has no steps.
                EXPECT_TRUE(preset.learningSteps.empty());
            }
        }
    }
}

TEST(AnkiConversionModernTest, PresetErrorsAndDeckKinds) {
    const Collection steps(sampleCollection(), AnkiSchema::modern);
    // Field 1 holds the learning steps. A negative step is refused outright rather than brought
    // into range.
    execute(steps.file(), "UPDATE deck_config SET config = X'" +
                              hex(ProtoEncoder().packedFloats(1, {-1}).data()) + "' WHERE id = 1");
    EXPECT_EQ(steps.failure(), Kind::learningStepsOutOfRange);

    const Collection damaged(sampleCollection(), AnkiSchema::modern);
    // The first byte opens field 1 as a counted value and the second promises five bytes, but none
    // follow.
    execute(damaged.file(), "UPDATE decks SET kind = X'0A05' WHERE id = 1");
    EXPECT_EQ(damaged.failure(), Kind::truncatedMetadata);

    // A deck naming a preset id that no preset has gets none.
    const Collection unknown(sampleCollection(), AnkiSchema::modern);
    // The inner message is the ordinary deck and its field 1 the preset id; no preset of the
    // sample has 777.
    execute(unknown.file(), "UPDATE decks SET kind = X'" +
                                hex(ProtoEncoder().message(1, ProtoEncoder().varint(1, 777)).data()) +
                                "' WHERE id = " + std::to_string(frenchDeck));
    const ReviewBundle bundle = unknown.bundle();
    EXPECT_EQ(cardOf(bundle, reviewCard).preset, std::nullopt);
    // This card lies in another deck, so its preset must be untouched by the change.
    EXPECT_EQ(cardOf(bundle, learningCard).preset, "Languages");
}

TEST(AnkiConversionLegacyTest, NotetypeFieldOrderAndTemplateDefaults) {
    const Collection collection(sampleCollection(), AnkiSchema::legacy);
    patchLegacy(collection.file(), "models", [](nlohmann::json& models) {
        nlohmann::json& basic = models[std::to_string(basicType)];
        // The fields are listed out of order on purpose: their ord decides, so Front comes first
        // again and the notes' values still meet the right names.
        basic["flds"] = {{{"name", "Back"}, {"ord", 1}}, {{"name", "Front"}, {"ord", 0}}};
        // Templates, unlike fields, keep the order of the list, with ord carried along. The first
        // has no name and becomes "Card"; neither has an answer side, which becomes empty text.
        basic["tmpls"] = {{{"ord", 1}, {"qfmt", "{{Back}}"}},
                          {{"ord", 0}, {"name", "First"}, {"qfmt", "{{Front}}"}}};
        basic.erase("css");
        models[std::to_string(clozeType)].erase("name");
    });
    const ReviewBundle bundle = collection.bundle();
    const NotetypeMeta& basic = bundle.notetypes->at(std::to_string(basicType));
    EXPECT_THAT(basic.fields, ElementsAre("Front", "Back"));
    EXPECT_THAT(basic.templates, ElementsAre(TemplateMeta{1, "Card", "{{Back}}", ""},
                                             TemplateMeta{0, "First", "{{Front}}", ""}));
    EXPECT_EQ(basic.css, "");
    // A note type without a name is "Basic"; its cloze template still makes its cards clozes.
    EXPECT_EQ(bundle.notetypes->at(std::to_string(clozeType)).name, "Basic");
    // The answer can be found only by treating the card as a cloze, so this shows that the note
    // type's missing name does not matter.
    EXPECT_EQ(cardOf(bundle, learningCard).expected_answer, "Paris");
}

TEST(AnkiConversionLegacyTest, RepeatedFieldNameKeepsItsFirstValue) {
    AnkiCollection collection = sampleCollection();
    // Two fields share a name, but a bundle card holds fields by name, so one value has to go:
    // "un" stays and "deux" is dropped.
    collection.noteTypes[0].fields = {"Word", "Word", "Note"};
    for (AnkiNote& note : collection.notes)
        if (note.noteTypeId == basicType) note.fields = {"un", "deux", "trois"};
    // The bundle is a temporary that ends with this statement, so the card is copied; a reference
    // would be left dangling.
    const BundleCard converted = cardOf(Collection(collection, AnkiSchema::legacy).bundle(), reviewCard);
    EXPECT_THAT(converted.fields, ElementsAre(Pair("Note", "trois"), Pair("Word", "un")));
}

TEST(AnkiConversionLegacyTest, IncompleteNotetypesFail) {
    // In turn: a note type that is not an object, one without fields, one whose template is not an
    // object, and one whose fields are not a list. No card uses type 99, yet it still fails the
    // import.
    for (const char* broken :
         {R"("text")", R"({"tmpls":[]})", R"({"flds":[],"tmpls":[1]})", R"({"flds":{},"tmpls":[]})"}) {
        SCOPED_TRACE(broken);
        const Collection collection(sampleCollection(), AnkiSchema::legacy);
        patchLegacy(collection.file(), "models",
                    [broken](nlohmann::json& models) { models["99"] = nlohmann::json::parse(broken); });
        EXPECT_EQ(collection.failure(), Kind::incompleteTemplate);
    }
}

TEST(AnkiConversionLegacyTest, DecksAndTheirPresets) {
    AnkiCollection sample = sampleCollection();
    const Collection collection(sample, AnkiSchema::legacy);
    patchLegacy(collection.file(), "decks", [](nlohmann::json& decks) {
        // Erasing the preset leaves the deck itself in place, so its card converts with no preset
        // instead of failing as a missing reference.
        decks[std::to_string(frenchDeck)].erase("conf");               // no preset: defaults
        decks["1700000000400"] = {{"name", "Languages"}, {"conf", 1}}; // a name two decks share
        decks["1700000000401"] = {{"conf", 1}};                        // no name: "Default"
        // A key that is not a number cannot be a deck id, so the entry is passed over; so is the
        // one below, whose value is not an object.
        decks["not a number"] = {{"name", "Ignored"}};
        decks["1700000000402"] = "not an object";
    });
    const AnkiImport::Converted converted = collection.convert();
    // This counts distinct names, while the list in the bundle has one entry per deck. Six decks
    // with "Default" and "Languages" each held twice make four.
    EXPECT_EQ(converted.decks, 4);
    const ReviewBundle bundle = decodeBundle(converted.data);
    EXPECT_THAT(*bundle.decks,
                ElementsAre("Cram", "Default", "Default", "Languages", "Languages", "Languages::French"));
    const BundleCard& review = cardOf(bundle, reviewCard);
    EXPECT_EQ(review.preset, std::nullopt);
    // The card in the first "Languages" deck keeps that deck's preset: decks are matched by id, so
    // the second deck of that name, with preset 1, does not interfere.
    EXPECT_EQ(cardOf(bundle, learningCard).preset, std::to_string(languagesPreset));
}

TEST(AnkiConversionLegacyTest, PresetMembersAndDailyLimits) {
    const Collection collection(sampleCollection(), AnkiSchema::legacy);
    patchLegacy(collection.file(), "dconf", [](nlohmann::json& presets) {
        // Missing legacy limits fall back to 20 new cards and 200 reviews. The modern layout
        // differs: an absent new-card limit there means 0.
        presets["1"]["new"].erase("perDay");
        // A group of the wrong kind is treated like a missing one, so the review limit and the
        // longest interval both take their defaults.
        presets["1"]["rev"] = "not an object";
        presets["5"] = 17; // not an object: skipped
    });
    const ReviewBundle bundle = collection.bundle();
    EXPECT_THAT(*bundle.schedulers, ::testing::SizeIs(2));
    EXPECT_EQ(bundle.schedulers->at("1").newPerDay, 20);
    EXPECT_EQ(bundle.schedulers->at("1").reviewsPerDay, 200);
    EXPECT_EQ(bundle.schedulers->at("1").maximumInterval, 36500);

    // A daily limit is carried as written, and the bundle check refuses a fraction or a nested value.
    for (const char* limit : {"3.5", "[[20]]", R"({"a":[1]})", R"("20")"}) {
        SCOPED_TRACE(limit);
        // Each round overwrites the value of the one before, so the same file serves for all four.
        patchLegacy(collection.file(), "dconf", [limit](nlohmann::json& presets) {
            presets["1"]["new"]["perDay"] = nlohmann::json::parse(limit);
        });
        EXPECT_THROW(collection.convert(), JsonReadError);
    }

    patchLegacy(collection.file(), "dconf",
                [](nlohmann::json& presets) { presets["1"]["new"]["delays"] = {-1}; });
    // The bad limit of the last round is still in the file. The steps are reported first, because
    // presets are read before the finished bundle is checked.
    EXPECT_EQ(collection.failure(), Kind::learningStepsOutOfRange);
}

TEST(AnkiConversionLegacyTest, MalformedCollectionTexts) {
    const Collection notJson(sampleCollection(), AnkiSchema::legacy);
    // Two different faults: this text is not JSON at all, while the one below is valid JSON but a
    // list where an object is due.
    execute(notJson.file(), "UPDATE col SET dconf = '{'");
    EXPECT_THROW(notJson.convert(), JsonReadError);
    const Collection array(sampleCollection(), AnkiSchema::legacy);
    execute(array.file(), "UPDATE col SET decks = '[]'");
    EXPECT_EQ(array.failure(), Kind::invalidCollectionMetadata);
}

// --- Real Anki files ---------------------------------------------------------------

class AnkiConversionFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so checkouts without the fixtures pass
        // instead of failing on the first missing file.
        if (!fs::exists(fixtures / "README.md")) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    }
    static ReviewBundle bundleOf(const PreparedCollection& prepared) {
        return readBundle(prepared.directory / "bundle.json");
    }
    // Several packages may be prepared under the same staging folder in one test; each result
    // names its own directory, and its files are read from there.
    PreparedCollection prepare(const char* name) {
        return AnkiImport::prepare(fixtures / name, staging.path());
    }
    // For fixtures that are bare databases, with no package around them. The identity is random,
    // so these results are compared by content and not by bytes.
    static AnkiImport::Converted convertDatabase(const char* name) {
        ImportDatabase db(fixtures / name);
        return AnkiImport::convert(db);
    }

    TemporaryFolder staging{"anki-fixtures-"};
};

// The three-button reading changes nothing of a collection on a later scheduler, nor of one
// without learning answers of 2 or 3: those real files, and the sample in both layouts,
// convert to the same bytes as their copy that states the second scheduler outright.
TEST_F(AnkiConversionFixtureTest, CollectionsOnTheSecondSchedulerConvertAsBefore) {
    std::vector<fs::path> databases;
    // Anki 2.0's alpha database cannot be converted at all; mediacheck states the first scheduler
    // but answers only with 1, which both scales read alike.
    for (const char* name : {"anki_mediacheck.anki2", "ankidroid_schema16.anki2"})
        databases.push_back(fixtures / name);
    std::vector<PreparedCollection> packages;
    for (const char* name : {"anki_diffmodeltemplates-1.apkg", "anki_media.apkg", "srs_empty-latest.apkg",
                             "srs_empty-legacy-2.colpkg", "srs_mixed-legacy-2.apkg"}) {
        packages.push_back(prepare(name));
        // Preparing leaves the unpacked database beside bundle.json, and that is what gets copied
        // and changed here.
        databases.push_back(packages.back().directory / "source.anki2");
    }
    for (AnkiSchema schema : {AnkiSchema::legacy, AnkiSchema::modern}) {
        const fs::path file = staging.path() / (schema == AnkiSchema::modern ? "modern.anki2" : "legacy.anki2");
        writeAnkiDatabase(sampleCollection(), schema, file);
        databases.push_back(file);
    }
    auto converted = [](const fs::path& file) {
        ImportDatabase db(file);
        return AnkiImport::convert(db, [] { return std::string(fixedID); }).data;
    };
    int index = 0;
    for (const fs::path& database : databases) {
        SCOPED_TRACE(database.string());
        // The running number keeps the copies apart, since several databases share the name
        // source.anki2. The original is never written to.
        const fs::path second = staging.path() / ("second-" + std::to_string(index++) + ".anki2");
        fs::copy_file(database, second);
        // The version is stated in both places, in the JSON of col for legacy files and in the
        // config table for modern ones, so one statement serves all. The CASE leaves an empty or
        // invalid conf alone, because json_set raises an error on malformed JSON.
        execute(second, "UPDATE col SET conf = CASE WHEN json_valid(conf) AND conf <> '' "
                        "THEN json_set(conf, '$.schedVer', 2) ELSE conf END;"
                        "CREATE TABLE IF NOT EXISTS config (KEY text PRIMARY KEY, usn, mtime_secs, val);"
                        "INSERT OR REPLACE INTO config (KEY, usn, mtime_secs, val) VALUES ('schedVer', 0, 0, '2');");
        // With the identity fixed, equal bytes mean that no part of the bundle depends on the
        // version being stated.
        EXPECT_EQ(converted(database), converted(second));
    }
}

// AnkiDroid's deck states no scheduler version and answered two learning steps with 2, the
// first scheduler's Good: it reads as its copy that states version 1, not as one on version 2.
TEST_F(AnkiConversionFixtureTest, CollectionWithoutSchedulerVersionIsOnTheFirstScheduler) {
    const PreparedCollection prepared = prepare("ankidroid_templates.apkg");
    const fs::path database = prepared.directory / "source.anki2";
    // Works on a copy per version, so the unstated original can still be converted afterwards.
    auto stating = [&](const char* version) {
        const fs::path copy = staging.path() / (std::string("version-") + version + ".anki2");
        fs::copy_file(database, copy);
        execute(copy, std::string("UPDATE col SET conf = json_set(conf, '$.schedVer', ") + version + ")");
        ImportDatabase db(copy);
        return AnkiImport::convert(db, [] { return std::string(fixedID); }).data;
    };
    ImportDatabase db(database);
    const std::string unstated = AnkiImport::convert(db, [] { return std::string(fixedID); }).data;
    EXPECT_EQ(unstated, stating("1"));
    // Without this the equality above would prove little: it shows that the file does hold answers
    // on which the two scales disagree.
    EXPECT_NE(unstated, stating("2"));
}

TEST_F(AnkiConversionFixtureTest, MixedLegacyPackageWithFsrsMemory) {
    const PreparedCollection prepared = prepare("srs_mixed-legacy-2.apkg");
    EXPECT_EQ(prepared.cards, 13);
    EXPECT_EQ(prepared.reviews, 26);
    EXPECT_EQ(prepared.media, 1);
    EXPECT_EQ(prepared.decks, 2);
    const ReviewBundle bundle = bundleOf(prepared);
    EXPECT_EQ(bundle.crt, 1681178400);
    EXPECT_THAT(*bundle.decks, ElementsAre("Default", "Test - Mixed Types"));

    // The expectations derived from the file's own data, beside the README.
    const nlohmann::json derived =
        nlohmann::json::parse(readFile(fixtures / "fixtures.json"))["derived_expectations"].begin().value();
    const fsrs::SchedulerConfig& preset = bundle.schedulers->at("1");
    // The file stores an older, shorter list of weights, and the import must bring it to 21. The
    // expected list was worked out separately in double precision, hence the very small tolerance.
    const std::vector<double> upgraded = derived["upgraded_21_double_per_spec"].get<std::vector<double>>();
    ASSERT_EQ(preset.parameters.size(), 21u);
    for (std::size_t index = 0; index < 21; ++index)
        EXPECT_NEAR(preset.parameters[index], upgraded[index], 1e-12) << index;
    EXPECT_EQ(preset.learningSteps, std::vector<double>({60, 600}));
    EXPECT_EQ(preset.relearningSteps, std::vector<double>({600}));
    EXPECT_EQ(preset.desiredRetention, 0.9);
    EXPECT_EQ(preset.newPerDay, 20);
    EXPECT_EQ(preset.reviewsPerDay, 200);

    // Equal counts first: the loop goes over the expected cards and would not notice an extra one
    // in the bundle.
    ASSERT_EQ(derived["cards"].size(), bundle.cards.size());
    for (const nlohmann::json& expected : derived["cards"]) {
        const BundleCard& card = cardOf(bundle, expected["cid"].get<std::int64_t>());
        SCOPED_TRACE(card.cid);
        // The cards share one stored memory and are all in review without a step, so only the
        // dates and the number of answers vary.
        EXPECT_EQ(card.state, (BundleCardState{2, std::nullopt, 12.116, 5.61,
                                               expected["expected_due_iso"].get<std::string>(),
                                               expected["expected_last_review_iso"].get<std::string>()}));
        EXPECT_EQ(card.reviews, expected["expected_reviews"].get<std::int64_t>());
    }
    std::set<std::string> notetypes;
    for (const BundleCard& card : bundle.cards) {
        notetypes.insert(card.notetype);
        if (card.notetype == "Image Occlusion") {
            EXPECT_FALSE(card.voice_eligible);
        }
    }
    // Makes sure that the check inside the loop was reached at least once; without such a card it
    // would pass empty.
    EXPECT_TRUE(notetypes.count("Image Occlusion"));
    EXPECT_TRUE(notetypes.count("Cloze"));
}

TEST_F(AnkiConversionFixtureTest, TemplatesPackageWithFilteredDecks) {
    const PreparedCollection prepared = prepare("ankidroid_templates.apkg");
    EXPECT_EQ(prepared.cards, 146);
    EXPECT_EQ(prepared.reviews, 102);
    EXPECT_EQ(prepared.decks, 11);
    EXPECT_EQ(prepared.media, 0);
    const ReviewBundle bundle = bundleOf(prepared);
    EXPECT_EQ(bundle.crt, 1342288800);
    EXPECT_EQ(bundle.notetypes->size(), 9u);
    int withPosition = 0;
    // Starting from 0 means that only a negative position can change this, and negative positions
    // are what the last check is after.
    std::int64_t lowest = 0;
    for (const BundleCard& card : bundle.cards) {
        if (!card.position) continue;
        ++withPosition;
        lowest = std::min(lowest, *card.position);
        // New in Anki, so the state is the replay's; a card never answered has no memory.
        if (card.reviews == 0) {
            EXPECT_EQ(card.state.stability, std::nullopt);
        }
    }
    // 131 of the 146 cards are new, and only those have a position.
    EXPECT_EQ(withPosition, 131);
    // New cards in the filtered decks keep their (negative) due as position.
    EXPECT_EQ(lowest, -99996);
}

TEST_F(AnkiConversionFixtureTest, SmallLegacyPackages) {
    const PreparedCollection media = prepare("anki_media.apkg");
    EXPECT_EQ(media.cards, 1);
    EXPECT_EQ(media.reviews, 0);
    EXPECT_EQ(media.media, 1);
    EXPECT_EQ(bundleOf(media).crt, 1348167600);
    // A card never answered is in state 1, the same as one in learning; there is no separate
    // number for new.
    EXPECT_EQ(bundleOf(media).cards.at(0).state.state, 1);

    const PreparedCollection templates = prepare("anki_diffmodeltemplates-1.apkg");
    EXPECT_EQ(templates.cards, 1);
    EXPECT_EQ(templates.decks, 2);
    EXPECT_EQ(templates.media, 2);
    EXPECT_EQ(bundleOf(templates).cards.at(0).notetype, "testt");

    const PreparedCollection empty = prepare("srs_empty-legacy-2.colpkg");
    EXPECT_EQ(empty.cards, 0);
    EXPECT_EQ(empty.decks, 1);
    // An empty collection keeps its note types, although no card uses them.
    EXPECT_EQ(bundleOf(empty).notetypes->size(), 6u);
}

TEST_F(AnkiConversionFixtureTest, EmptyModernPackageIgnoresItsStub) {
    // The expected values can come only from the modern database in the package, not from the stub
    // beside it, so reading the wrong one would show at once.
    const PreparedCollection prepared = prepare("srs_empty-latest.apkg");
    EXPECT_EQ(prepared.cards, 0);
    EXPECT_EQ(prepared.reviews, 0);
    EXPECT_EQ(prepared.decks, 1);
    const ReviewBundle bundle = bundleOf(prepared);
    EXPECT_EQ(bundle.crt, 1751335200);
    EXPECT_THAT(*bundle.decks, ElementsAre("Default"));
    EXPECT_TRUE(bundle.notetypes->empty());
    const fsrs::SchedulerConfig& preset = bundle.schedulers->at("Default");
    EXPECT_EQ(preset.learningSteps, std::vector<double>({60, 600}));
    EXPECT_EQ(preset.relearningSteps, std::vector<double>({600}));
    // The modern layout stores a 32-bit float, and widening it gives a number slightly off 0.9.
    // Comparing with 0.9 itself would fail.
    EXPECT_EQ(preset.desiredRetention, static_cast<double>(0.9f));
    EXPECT_EQ(preset.maximumInterval, 36500);
    EXPECT_EQ(preset.newPerDay, 20);
    EXPECT_EQ(preset.reviewsPerDay, 200);
    // The preset holds no weights of its own that differ, so it must end up with exactly the
    // default ones.
    EXPECT_EQ(preset.parameters, bundle.scheduler.parameters);
}

TEST_F(AnkiConversionFixtureTest, BareDatabases) {
    const AnkiImport::Converted schema16 = convertDatabase("ankidroid_schema16.anki2");
    EXPECT_EQ(schema16.cards, 0);
    EXPECT_EQ(schema16.decks, 2);
    const ReviewBundle modern = decodeBundle(schema16.data);
    EXPECT_EQ(modern.notetypes->size(), 5u);
    // Exactly the double 0.9 this time: the value is absent from the file and the default is used,
    // so no 32-bit rounding comes in.
    EXPECT_EQ(modern.schedulers->at("Default").desiredRetention, 0.9); // no field 37

    const AnkiImport::Converted mediacheck = convertDatabase("anki_mediacheck.anki2");
    EXPECT_EQ(mediacheck.cards, 3);
    EXPECT_EQ(mediacheck.reviews, 2);
    const ReviewBundle legacy = decodeBundle(mediacheck.data);
    // A position marks a card as new, so one of the three cards is new and the other two are not.
    EXPECT_EQ(std::count_if(legacy.cards.begin(), legacy.cards.end(),
                            [](const BundleCard& card) { return card.position.has_value(); }),
              1);

    // Anki 2.0's alpha schema has no `odid` column.
    try {
        // Opening and converting are both inside the try, so the failure is accepted from either
        // step, as long as it has the right kind and wording.
        convertDatabase("anki_anki2-alpha.anki2");
        ADD_FAILURE() << "converted a schema without odid";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind, Kind::unsupportedSchema);
        EXPECT_STREQ(failure.what(), "This Anki export uses an unsupported or damaged database schema.");
    }
}

} // namespace
} // namespace vellorin
