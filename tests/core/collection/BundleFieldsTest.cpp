// bundle.json's field tables: whatever a table holds is written and read back
// the same, row by row, and a view whose values have other JSON kinds than
// the record's is refused at compile time.
#include "core/collection/BundleFields.hpp"

#include "core/collection/BundleRead.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include <limits>

using namespace vellorin;

namespace {

// Only the retention differs between two presets made here, so that value alone tells which one a
// decoded map entry came from. The other numbers must differ from a default SchedulerConfig,
// because expectEveryRowSet is run on one of these presets.
fsrs::SchedulerConfig preset(double retention) {
    fsrs::SchedulerConfig config;
    config.parameters = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                         0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                         1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};
    config.desiredRetention = retention;
    config.learningSteps = {60.0, 600.0};
    config.relearningSteps = {300.0};
    config.maximumInterval = 3650;
    config.newPerDay = 15;
    config.reviewsPerDay = 150;
    return config;
}

// A bundle in which every key of every table holds something other than
// its record's default, text that needs escaping included.
ReviewBundle everyKeySet() {
    ReviewBundle bundle;
    bundle.deck = "collection";
    // The second name holds quotes and a letter outside ASCII, so the writer has to escape the one
    // and keep the other intact for the names to compare equal after the round trip.
    bundle.decks = std::vector<std::string>{"Langues", "Langues::Fran\"çais\""};
    bundle.source = "anki-export";
    bundle.collection_id = "0F0E6C3A-1B2D-4E5F-8A9B-0C1D2E3F4A5B";
    // The rows have different third columns, "ease" and "ivl". A whole read must give both back,
    // and a read of the keys must drop both and leave "id" and "cid".
    bundle.anki_history = std::vector<AnkiHistoryRow>{{{"id", 1700000000123}, {"cid", 7}, {"ease", 3}},
                                                      {{"id", 1700000000456}, {"cid", 7}, {"ivl", -600}}};
    bundle.crt = 1681178400;
    bundle.scheduler = preset(0.9);
    // 0.8999999761581421 is 0.9 rounded to a float and widened again. It reads back equal only if
    // the writer gives the digits of the double; text rounded to six digits would come back as 0.9
    // and differ.
    bundle.schedulers = std::map<std::string, fsrs::SchedulerConfig>{
        {"Default", preset(0.85)}, {"Lent / slow", preset(0.8999999761581421)}};
    NotetypeMeta basic;
    basic.name = "Basic (and reversed)";
    basic.css = ".card {\n  font-family: \"Arial\";\n}";
    basic.fields = {"Front", "Back"};
    // The last template is the one compared with a blank record, so it is the one that carries the
    // ord other than 0.
    basic.templates = {{0, "Card 1", "{{Front}}", "{{FrontSide}}<hr id=answer>{{Back}}"},
                       {1, "Card 2", "{{Back}}", "{{FrontSide}}<hr id=answer>{{Front}}"}};
    bundle.notetypes = std::map<std::string, NotetypeMeta>{{"1700000000001", basic}};

    BundleCard card;
    card.cid = 1650000000000;
    card.nid = 1600000000000;
    card.home_deck = "Langues::Fran\"çais\"";
    card.notetype = "Basic (and reversed)";
    card.notetype_id = 1700000000001;
    card.ord = 1;
    card.position = 12;
    card.preset = "Lent / slow";
    // Covers a tab, a line feed, a backslash and the control character 1, which JSON text may hold
    // only in escaped form. The \x01 ends the literal, since a hex digit after it would be taken
    // into the escape.
    card.fields = {{"Back", "the cat\tsleeps"}, {"Front", "le <b>chat</b> dort\n\u00e9t\u00e9 \\ \x01"}};
    card.spoken_question = "le chat dort";
    card.expected_answer = "the cat sleeps";
    card.voice_eligible = true;
    card.suspended = true;
    card.reviews = 2;
    card.state.state = 3;
    // The step is optional, so a step of 0 still differs from the blank record's none and counts
    // as set.
    card.state.step = 0;
    card.state.stability = 12.116;
    card.state.difficulty = 5.61;
    card.state.due = "2026-09-18T15:00:00.250Z";
    card.state.last_review = "2026-09-17T15:00:00.000Z";
    // A card that is not deleted is written without this key, so the flag has to be true for the
    // key to take part in the round trip.
    card.deleted = true;
    bundle.cards = {card};
    return bundle;
}

std::string written(const ReviewBundle& bundle) {
    std::string out;
    bundle::put(out, bundle);
    return out;
}

// Calls f(key, member) for every row of R's table.
template <typename R, typename F> void eachRow(F&& f) {
    // The table is a tuple whose fields point to members of different types, so a plain loop
    // cannot walk it. The fold calls f once a field, in the table's order, and f must be generic
    // in its second argument.
    std::apply([&](const auto&... field) { (f(field.key, field.member), ...); }, bundle::fields<R>());
}

// Every row of `record`'s table holds something else than the default.
template <typename R> void expectEveryRowSet(const R& record) {
    static const R blank{};
    eachRow<R>([&](std::string_view key, auto member) {
        // A row that is itself a record, such as a card's state, is compared as one value here: a
        // single member that differs is enough to pass. That is why the nested records get calls
        // of their own.
        EXPECT_FALSE(record.*member == blank.*member) << "the test sets no value for \"" << key << "\"";
    });
}

// Row by row, the decoded record holds what was written.
template <typename R> void expectSameRows(const R& decoded, const R& original, const std::string& text) {
    eachRow<R>([&](std::string_view key, auto member) {
        // Doubles are compared exactly, with no tolerance, so a number that loses its last digit
        // on the way fails here under the name of its key.
        EXPECT_TRUE(decoded.*member == original.*member) << "\"" << key << "\" differs after " << text;
    });
}

} // namespace

TEST(BundleFields, EveryKeyOfEveryTableIsWrittenAndReadBack) {
    const ReviewBundle bundle = everyKeySet();
    const BundleCard& card = bundle.cards.front();
    const NotetypeMeta& notetype = bundle.notetypes->begin()->second;
    // These checks come before the round trip because a row left at its default would pass it even
    // if the writer dropped the key: the reader would fill in the same default. A row added to a
    // table therefore fails here until everyKeySet gives it a value.
    expectEveryRowSet(bundle);
    expectEveryRowSet(bundle.scheduler);
    expectEveryRowSet(notetype);
    expectEveryRowSet(notetype.templates.back());
    expectEveryRowSet(card);
    expectEveryRowSet(card.state);

    const std::string text = written(bundle);
    // The quotes and the colon are part of what is searched for, so "deck" is not found by way of
    // "decks" or "home_deck".
    eachRow<ReviewBundle>([&](std::string_view key, auto) {
        EXPECT_NE(text.find("\"" + std::string(key) + "\":"), std::string::npos) << key;
    });
    // Under BundleHistory::keys the decoded bundle differs from the written one in its history, so
    // the whole record can be compared only for BundleHistory::whole. The nested records are
    // compared in both rounds.
    for (auto history : {BundleHistory::whole, BundleHistory::keys}) {
        const ReviewBundle decoded = decodeBundle(text, history);
        expectSameRows(decoded.scheduler, bundle.scheduler, text);
        expectSameRows(decoded.notetypes->at("1700000000001"), notetype, text);
        ASSERT_EQ(decoded.cards.size(), 1u);
        expectSameRows(decoded.cards.front(), card, text);
        expectSameRows(decoded.cards.front().state, card.state, text);
        if (history == BundleHistory::whole) {
            expectSameRows(decoded, bundle, text);
        } else {
            EXPECT_EQ(decoded.anki_history,
                      (std::vector<AnkiHistoryRow>{{{"id", 1700000000123}, {"cid", 7}},
                                                   {{"id", 1700000000456}, {"cid", 7}}}));
        }
    }
}

TEST(BundleFields, WhatIsAbsentIsWrittenAsTheReaderTakesIt) {
    ReviewBundle bundle;
    bundle.deck = "collection";
    bundle.scheduler = preset(0.9);
    // 0 and 200 are what a preset without these keys reads as. They are set here to show that such
    // a default is written out all the same, unlike the card's "deleted".
    bundle.scheduler.newPerDay = 0;
    bundle.scheduler.reviewsPerDay = 200;
    BundleCard card;
    card.cid = 1;
    card.nid = 2;
    card.home_deck = "Default";
    card.notetype = "Basic";
    card.state.due = "2026-09-18T15:00:00.000Z";
    // Two cards, so that the first one's text must end in a comma. The expected text below relies
    // on it to show that nothing follows "state" in a card.
    bundle.cards = {card, card};
    bundle.cards.back().cid = 3;

    const std::string text = written(bundle);
    // None is null, a default is written, a sparse key at its default is not.
    const std::string cardText =
        R"({"cid":1,"nid":2,"home_deck":"Default","notetype":"Basic","notetype_id":null,"ord":null,"fields":{},)"
        R"("position":null,"preset":null,"spoken_question":"","expected_answer":"","voice_eligible":false,)"
        R"("suspended":false,"reviews":0,"state":{"state":1,"step":null,"stability":null,"difficulty":null,)"
        R"("due":"2026-09-18T15:00:00.000Z","last_review":null}})";
    EXPECT_NE(text.find(R"("cards":[)" + cardText + ","), std::string::npos) << text;
    // Five neighbouring root keys in one search also pin the order in which they are written, not
    // just their nulls.
    EXPECT_NE(text.find(R"("source":null,"collection_id":null,"crt":null,"decks":null,"scheduler":)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("new_per_day":0,)"), std::string::npos) << text;
    EXPECT_EQ(text.find("deleted"), std::string::npos) << text;

    const ReviewBundle decoded = decodeBundle(text);
    expectSameRows(decoded, bundle, text);
}

namespace {

// For each row of R's table in the object at `where` of a written bundle: the
// key null, then gone. A required key is then missing; any other reads as
// none or as its record's default.
template <typename R>
void expectEachKeyNullOrGoneReadsByItsPresence(const nlohmann::json::json_pointer& where,
                                               const std::function<const R&(const ReviewBundle&)>& part) {
    static const R blank{};
    // Written and parsed once, then copied for each case, so that a case differs from a readable
    // bundle in one key and a failure can be laid to that key.
    const nlohmann::json full = nlohmann::json::parse(written(everyKeySet()));
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    // A null and an absent key must come out alike, so both go through the same
                    // expectations. The loop sits in a lambda called on the spot because a fold
                    // takes expressions, not statements.
                    for (bool gone : {false, true}) {
                        SCOPED_TRACE(where.to_string() + "/" + std::string(field.key) +
                                     (gone ? " gone" : " null"));
                        nlohmann::json bundle = full;
                        // The reference points into this round's copy, and with the empty pointer
                        // it is the document itself. The change therefore reaches the text dumped
                        // below.
                        nlohmann::json& object = bundle[where];
                        if (gone)
                            object.erase(std::string(field.key));
                        else
                            object[std::string(field.key)] = nullptr;
                        if (field.presence == bundle::Presence::required) {
                            try {
                                decodeBundle(bundle.dump());
                                ADD_FAILURE() << "decoded without a required key";
                            } catch (const JsonReadError& error) {
                                // The kind alone would also fit some other key gone missing, so
                                // the message must name the key that was changed.
                                EXPECT_EQ(error.kind, JsonReadError::Kind::missingKey) << error.what();
                                EXPECT_NE(std::string(error.what()).find(field.key), std::string::npos)
                                    << error.what();
                            }
                        } else {
                            const ReviewBundle decoded = decodeBundle(bundle.dump());
                            // `part` has to find in the decoded bundle the record that `where`
                            // names in the JSON. A blank record's member is none for an optional
                            // and the default for the rest, so one comparison serves both.
                            EXPECT_TRUE(part(decoded).*field.member == blank.*field.member);
                        }
                    }
                }(),
                ...);
        },
        bundle::fields<R>());
}

} // namespace

TEST(BundleFields, EachKeyNullOrGoneReadsByItsPresence) {
    using Pointer = nlohmann::json::json_pointer;
    // The lambdas state a reference as their return type. Without it they would return a copy, and
    // the std::function would hand out a reference to a temporary already destroyed.
    expectEachKeyNullOrGoneReadsByItsPresence<ReviewBundle>(
        Pointer(""), [](const ReviewBundle& b) -> const ReviewBundle& { return b; });
    expectEachKeyNullOrGoneReadsByItsPresence<fsrs::SchedulerConfig>(
        Pointer("/schedulers/Default"),
        [](const ReviewBundle& b) -> const fsrs::SchedulerConfig& { return b.schedulers->at("Default"); });
    expectEachKeyNullOrGoneReadsByItsPresence<NotetypeMeta>(
        Pointer("/notetypes/1700000000001"),
        [](const ReviewBundle& b) -> const NotetypeMeta& { return b.notetypes->at("1700000000001"); });
    // The last token of the pointer is an index into the array, while the number before it is an
    // object's key. The lambda follows the same path with at(1) and at("1700000000001").
    expectEachKeyNullOrGoneReadsByItsPresence<TemplateMeta>(
        Pointer("/notetypes/1700000000001/templates/1"), [](const ReviewBundle& b) -> const TemplateMeta& {
            return b.notetypes->at("1700000000001").templates.at(1);
        });
    expectEachKeyNullOrGoneReadsByItsPresence<BundleCard>(
        Pointer("/cards/0"), [](const ReviewBundle& b) -> const BundleCard& { return b.cards.at(0); });
    expectEachKeyNullOrGoneReadsByItsPresence<BundleCardState>(
        Pointer("/cards/0/state"),
        [](const ReviewBundle& b) -> const BundleCardState& { return b.cards.at(0).state; });
}

// JSON has no literal for NaN or an infinity, so the writer throws rather than leave text that no
// reader takes.
TEST(BundleFields, AValueWithNoJsonFormIsNotWritten) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        ReviewBundle bundle = everyKeySet();
        bundle.cards.front().state.stability = bad;
        EXPECT_THROW(written(bundle), JsonWriteError);
        // Starts afresh, as the bad stability would otherwise throw first and hide whether the
        // list is checked. The negated value adds minus infinity in the second round; a negated
        // NaN is still a NaN.
        bundle = everyKeySet();
        bundle.schedulers->begin()->second.learningSteps.push_back(-bad);
        EXPECT_THROW(written(bundle), JsonWriteError);
    }
}

namespace {

// A view of a card's state that holds its "due" as a number and its "state" as text.
struct StateAsNumbers {
    using Part = bundle::CardStatePart;
    std::string_view state;
    std::optional<std::int64_t> step;
    std::optional<double> stability;
    std::optional<double> difficulty;
    double due = 0;
    std::optional<std::string_view> last_review;
};
// Its members have other C++ types than the record's, a string_view for a text or a pointer for a
// number, but give the same kinds of JSON. The number pointed to must live until the view is
// written.
struct StateAsText {
    using Part = bundle::CardStatePart;
    std::int64_t state = 0;
    std::optional<std::int64_t> step;
    const double* stability = nullptr;
    std::optional<double> difficulty;
    std::string_view due;
    std::optional<std::string> last_review;
};

} // namespace

TEST(BundleFields, AViewWritesOnlyTheKindsItsRecordReads) {
    // Both views name the same Part, so what separates them is the types of their members. A
    // change that let the first one through would stop the test from compiling.
    static_assert(!bundle::writesAs<StateAsNumbers, BundleCardState>());
    static_assert(bundle::writesAs<StateAsText, BundleCardState>());

    double stability = 4.5;
    StateAsText view{
        2, std::nullopt, &stability, 7.0, "2026-09-18T15:00:00.000Z", "2026-09-17T15:00:00.000Z"};
    std::string text;
    bundle::put(text, view);
    // The double 7.0 keeps its fraction in the text while the integer 2 has none, so the two kinds
    // of number stay apart in the file.
    EXPECT_EQ(text,
              R"({"state":2,"step":null,"stability":4.5,"difficulty":7.0,"due":"2026-09-18T15:00:00.000Z",)"
              R"("last_review":"2026-09-17T15:00:00.000Z"})");
}
