// bundle.json decoding: what a reader requires and tolerates, and the
// derived card and note type values.
#include "core/collection/ReviewBundle.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/BundleRead.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

using namespace vellorin;
using Json = nlohmann::json;

namespace {

// Leaves out "new_per_day" and "reviews_per_day", which then read as 0 and 200, so a test can add
// them to one preset and see the defaults in another.
Json preset() {
    return {{"parameters", Json::array({0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                        0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                        1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542})},
            {"desired_retention", 0.9},
            {"learning_steps", {60.0, 600.0}},
            {"relearning_steps", {600.0}},
            {"maximum_interval", 36500}};
}

// Holds no optional key at all, and its state has just the two keys "state" and "due". The nid is
// the cid plus one, so a reader that mixed the two up would show.
Json card(int64_t cid) {
    return {{"cid", cid},
            {"nid", cid + 1},
            {"home_deck", "Lang::French"},
            {"notetype", "Basic"},
            {"spoken_question", "chat"},
            {"expected_answer", "cat"},
            {"voice_eligible", true},
            {"suspended", false},
            {"reviews", 0},
            {"state", {{"state", 1}, {"due", "2026-09-18T15:00:00.000Z"}}}};
}

Json minimalBundle() {
    return {{"deck", "collection"}, {"scheduler", preset()}, {"cards", {card(1), card(2)}}};
}

// nlohmann's object sorts its keys, so the minimal bundle comes out as "cards", "deck",
// "scheduler" whatever order it was built in. Tests below splice a member in front by writing
// their own opening brace and adding substr(1) of this text, and look for "deck" right after the
// cards.
std::string text(const Json& value) {
    return value.dump();
}

} // namespace

TEST(ReviewBundleDecode, MinimalBundleLeavesOptionalsAbsent) {
    const ReviewBundle bundle = decodeBundle(text(minimalBundle()));
    EXPECT_EQ(bundle.deck, "collection");
    EXPECT_FALSE(bundle.crt);
    EXPECT_FALSE(bundle.schedulers);
    EXPECT_FALSE(bundle.notetypes);
    EXPECT_FALSE(bundle.decks);
    EXPECT_FALSE(bundle.anki_history);
    EXPECT_EQ(bundle.scheduler.parameters.size(), 21u);
    EXPECT_EQ(bundle.scheduler.desiredRetention, 0.9);
    EXPECT_EQ(bundle.scheduler.learningSteps, (std::vector<double>{60.0, 600.0}));
    EXPECT_EQ(bundle.scheduler.maximumInterval, 36500);
    ASSERT_EQ(bundle.cards.size(), 2u);
    const BundleCard& first = bundle.cards[0];
    EXPECT_EQ(first.cid, 1);
    EXPECT_EQ(first.nid, 2);
    EXPECT_FALSE(first.notetype_id);
    EXPECT_FALSE(first.ord);
    EXPECT_FALSE(first.preset);
    EXPECT_TRUE(first.fields.empty());
    EXPECT_FALSE(first.deleted);
    EXPECT_EQ(first.state.state, 1);
    EXPECT_FALSE(first.state.step);
    EXPECT_EQ(first.state.due, "2026-09-18T15:00:00.000Z");
}

TEST(ReviewBundleDecode, ReadsEveryKeyAndTakesNullAsAbsent) {
    Json bundle = minimalBundle();
    bundle["decks"] = {"A", "B"};
    bundle["source"] = "anki-export";
    bundle["collection_id"] = "0F0E";
    bundle["crt"] = 1700000000;
    // Json::array makes this a list of one row. Inside it, a braced list of pairs that each start
    // with a text becomes an object.
    bundle["anki_history"] = Json::array({{{"id", 5}, {"cid", 1}, {"ease", 3}}});
    Json light = preset();
    Json heavy = preset();
    heavy["new_per_day"] = 30;
    heavy["reviews_per_day"] = 300;
    bundle["schedulers"] = {{"Light", light}, {"Heavy", heavy}};
    // The root's preset gets a limit of its own so that "Light", which names none, can be seen to
    // fall back to the default and not to the root's 99.
    bundle["scheduler"]["new_per_day"] = 99;
    bundle["notetypes"] = {
        {"17",
         {{"name", "Basic"},
          {"css", ".card {}"},
          {"fields", {"Front", "Back"}},
          {"templates", {{{"ord", 0}, {"name", "Card 1"}, {"qfmt", "{{Front}}"}, {"afmt", "x"}}}}}}};
    // This reference and `nulls` point into the array of cards, so no card may be added while they
    // are in use.
    Json& full = bundle["cards"][0];
    full["notetype_id"] = 17;
    full["ord"] = 1;
    full["position"] = 4;
    full["preset"] = "Heavy";
    full["fields"] = {{"Front", "<b>chat</b>"}, {"Back", "cat"}};
    full["deleted"] = true;
    full["state"] = {{"state", 2},
                     {"step", 1},
                     {"stability", 3.5},
                     {"difficulty", 5.25},
                     {"due", "2026-01-01T00:00:00Z"},
                     {"last_review", "2025-12-01T00:00:00Z"}};
    Json& nulls = bundle["cards"][1];
    // "fields" and "deleted" are not optionals in the record: a null gives them an empty map and
    // false, where the other four become none.
    for (const char* key : {"notetype_id", "ord", "position", "preset", "fields", "deleted"})
        nulls[key] = nullptr;
    for (const char* key : {"step", "stability", "difficulty", "last_review"})
        nulls["state"][key] = nullptr;

    const ReviewBundle decoded = decodeBundle(text(bundle));
    EXPECT_EQ(decoded.decks, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(decoded.source, "anki-export");
    EXPECT_EQ(decoded.collection_id, "0F0E");
    EXPECT_EQ(decoded.crt, 1700000000);
    ASSERT_TRUE(decoded.anki_history);
    // A row keeps its columns in the order of the file and is compared in that order. The expected
    // row is therefore sorted as the dump sorts it, with "id" last.
    EXPECT_EQ((*decoded.anki_history)[0], (AnkiHistoryRow{{"cid", 1}, {"ease", 3}, {"id", 5}}));
    ASSERT_TRUE(decoded.schedulers);
    EXPECT_EQ(decoded.schedulers->at("Light").newPerDay, 0);
    EXPECT_EQ(decoded.schedulers->at("Light").reviewsPerDay, 200);
    EXPECT_EQ(decoded.schedulers->at("Heavy").newPerDay, 30);
    EXPECT_EQ(decoded.schedulers->at("Heavy").reviewsPerDay, 300);
    ASSERT_TRUE(decoded.notetypes);
    const NotetypeMeta& basic = decoded.notetypes->at("17");
    EXPECT_EQ(basic.fields, (std::vector<std::string>{"Front", "Back"}));
    ASSERT_EQ(basic.templates.size(), 1u);
    EXPECT_EQ(basic.templates[0].qfmt, "{{Front}}");

    const BundleCard& a = decoded.cards[0];
    EXPECT_EQ(a.notetype_id, 17);
    EXPECT_EQ(a.ord, 1);
    EXPECT_EQ(a.position, 4);
    EXPECT_EQ(a.preset, "Heavy");
    EXPECT_EQ(a.fields.at("Front"), "<b>chat</b>");
    EXPECT_TRUE(a.deleted);
    EXPECT_EQ(a.state.step, 1);
    EXPECT_EQ(a.state.stability, 3.5);
    EXPECT_EQ(a.state.difficulty, 5.25);
    EXPECT_EQ(a.state.last_review, "2025-12-01T00:00:00Z");

    const BundleCard& b = decoded.cards[1];
    EXPECT_FALSE(b.notetype_id || b.ord || b.position || b.preset);
    EXPECT_TRUE(b.fields.empty());
    EXPECT_FALSE(b.deleted);
    EXPECT_FALSE(b.state.step || b.state.stability || b.state.difficulty || b.state.last_review);
}

TEST(ReviewBundleDecode, IgnoresUnknownKeysAtEveryLevel) {
    Json bundle = minimalBundle();
    // The unknown value is itself nested and holds a null, so skipping it takes more than stepping
    // over one token.
    bundle["future"] = {{"nested", {1, 2, {{"x", nullptr}}}}};
    bundle["scheduler"]["extra"] = "x";
    bundle["cards"][0]["colour"] = "red";
    bundle["cards"][0]["state"]["extra"] = false;
    EXPECT_EQ(decodeBundle(text(bundle)).cards.size(), 2u);
}

// Many cards, so that they are decoded in several parts, with texts whose
// escapes fall across every boundary of the reading, and root members on both
// sides of the cards.
Json manyCards(size_t count, size_t padding = 0) {
    Json bundle = minimalBundle();
    bundle["cards"] = Json::array();
    for (size_t i = 0; i < count; ++i) {
        Json c = card(static_cast<int64_t>(i) + 1);
        // The length grows by one from card to card and starts again after 97, so the escapes do
        // not sit at the same place in card after card.
        c["fields"] = {{"Front", "quote \" slash \\ line\n" + std::string(padding + i % 97, 'x') + "\u00E9"},
                       {"Back", std::to_string(i)}};
        // Each backslash becomes two in the text, so runs of 0 to 24 of them stand right after an
        // opening quote. A reader that loses count takes the wrong quote for the end of the
        // string.
        c["spoken_question"] = std::string(i % 13, '\\') + "q" + std::to_string(i);
        bundle["cards"].push_back(std::move(c));
    }
    // 300001 characters, each written as two bytes, make a single string of some 600 KB. It ends
    // in 200002 backslashes before its closing quote, so telling that the quote is not escaped
    // takes the parity of the whole run. `count` must be at least 1 for this card to exist.
    bundle["cards"][count / 2]["fields"]["Long"] = std::string(200'000, '"') + std::string(100'001, '\\');
    return bundle;
}

// The same bytes with the root key "deck" escaped, which the decoder reads in
// one parse only.
std::string parsedWhole(const std::string& bytes) {
    std::string escaped = bytes;
    if (const size_t deck = escaped.rfind(R"("deck")"); deck != std::string::npos)
        escaped.replace(deck, 6, R"("d\u0065ck")");
    return escaped;
}

// The bytes held in pieces of uneven sizes, some empty, some of a byte.
std::vector<std::string_view> inPieces(const std::string& bytes) {
    // The sizes are taken in turn and start again at the end. The zeros add empty pieces without
    // moving on, which cannot stall the loop as the other sizes are positive, and the last piece
    // is cut to what is left. The pieces are views, so `bytes` must outlive them.
    constexpr size_t sizes[] = {0, 1, 7, 4'093, 0, 70'001, 262'145, 1};
    std::vector<std::string_view> pieces;
    for (size_t at = 0, n = 0; at < bytes.size(); ++n) {
        const size_t size = std::min(sizes[n % std::size(sizes)], bytes.size() - at);
        pieces.emplace_back(bytes.data() + at, size);
        at += size;
    }
    return pieces;
}

TEST(ReviewBundleDecode, ReadsCardsInPartsAsInOneParse) {
    // Enough cards for several batches of regions.
    constexpr size_t count = 1'500;
    const Json bundle = manyCards(count, 1'600);
    // The root's keys in text order put "cards" between "anki_history" and "deck".
    Json withRest = bundle;
    withRest["anki_history"] = Json::array({{{"id", 5}}});
    withRest["source"] = "anki-export";
    for (const Json& json : {bundle, withRest}) {
        // Indented by one, so that line feeds and spaces stand between the cards and around their
        // brackets, as they do not in the compact texts of the other tests.
        const std::string bytes = json.dump(1);
        const ReviewBundle split = decodeBundle(bytes);
        // The reference the parts are held against: the same content through the single parse.
        const ReviewBundle whole = decodeBundle(parsedWhole(bytes));
        // Guards the test itself. Should the cards shrink, this fails rather than let the
        // comparison run on a text of a few parts.
        ASSERT_GT(bytes.size(), size_t{3} << 20);
        ASSERT_EQ(split.cards.size(), count);
        EXPECT_TRUE(split.cards == whole.cards);
        // The last card is checked against its own recipe and not just against the other reading:
        // 1499 % 13 is 4, so its question is four backslashes and "q1499".
        EXPECT_EQ(split.cards[count - 1].spoken_question,
                  std::string((count - 1) % 13, '\\') + "q" + std::to_string(count - 1));
        EXPECT_EQ(split.cards[count / 2].fields.at("Long").size(), 300'001u);
        EXPECT_EQ(split.deck, whole.deck);
        EXPECT_EQ(split.source, whole.source);
        EXPECT_EQ(split.anki_history, whole.anki_history);
        EXPECT_EQ(split.scheduler.parameters, whole.scheduler.parameters);
        EXPECT_TRUE(decodeBundle(inPieces(bytes)).cards == whole.cards);

        TemporaryFolder folder("bundle-");
        writeFileAtomically(folder.path() / "bundle.json", bytes);
        // The same bytes through a file, as readBundle has its own way of getting at them.
        EXPECT_TRUE(readBundle(folder.path() / "bundle.json").cards == whole.cards);
    }
}

// An imported collection's history, as long as its cards, is read in parts
// as they are, and a load keeps only each row's "id" and "cid": both give what
// one parse gives, whatever the history looks like.
TEST(ReviewBundleDecode, ReadsTheHistoryInPartsAsInOneParse) {
    // Enough rows for several batches of regions.
    Json rows = Json::array();
    for (int64_t i = 0; i < 40'000; ++i)
        rows.push_back({{"id", 1'600'000'000'000 + i}, {"cid", 1 + i % 2}, {"ease", 1 + i % 4}, {"ivl", -600}});
    const std::string good = text(minimalBundle());
    // The opening brace is written here and the one of `good` dropped, which puts the history
    // before the cards. Building the text by hand also allows the repeated key below, which a Json
    // object cannot hold.
    const std::string history = R"({"anki_history":)" + rows.dump() + "," + good.substr(1);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cases with a repeated key do not say which list should win; they ask that the parts
    // choose as the single parse does. An empty list and a null must stay apart as well: one is a
    // history without rows, the other no history.
    const Case cases[] = {
        {"a long history", history},
        {"a long history after the cards", good.substr(0, good.size() - 1) + R"(,"anki_history":)" + rows.dump() + "}"},
        {"an empty history", R"({"anki_history":[],)" + good.substr(1)},
        {"no history", R"({"anki_history":null,)" + good.substr(1)},
        {"the history twice", R"({"anki_history":[{"id":1}],)" + history.substr(1)},
        {"the history twice, the first null", R"({"anki_history":null,)" + history.substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReviewBundle whole = decodeBundle(parsedWhole(c.bytes));
        const ReviewBundle split = decodeBundle(c.bytes);
        EXPECT_TRUE(split.anki_history == whole.anki_history);
        EXPECT_TRUE(split.cards == whole.cards);
        EXPECT_EQ(split.deck, whole.deck);
        // The expected result of a load is made from the whole reading by removing the other
        // columns. A history that is none stays none, and a row is kept even if it has no "cid".
        std::optional<std::vector<AnkiHistoryRow>> keys = whole.anki_history;
        if (keys)
            for (AnkiHistoryRow& row : *keys)
                std::erase_if(row, [](const auto& column) { return column.first != "id" && column.first != "cid"; });
        // Both ways of reading must drop the columns, so each is asked for the keys, with its
        // bytes in one run and in pieces.
        for (const std::string& bytes : {c.bytes, parsedWhole(c.bytes)}) {
            EXPECT_TRUE(decodeBundle(bytes, BundleHistory::keys).anki_history == keys);
            EXPECT_TRUE(decodeBundle(inPieces(bytes), BundleHistory::keys).anki_history == keys);
        }
        TemporaryFolder folder("bundle-");
        writeFileAtomically(folder.path() / "bundle.json", c.bytes);
        EXPECT_TRUE(readBundle(folder.path() / "bundle.json", BundleHistory::keys).anki_history ==
                    keys);
    }
    ASSERT_EQ(decodeBundle(history).anki_history->size(), rows.size());
    // Row 7 has the id 1600000000000 + 7 and the cid 1 + 7 % 2, which is 2. Its "ease" and "ivl"
    // are gone.
    EXPECT_EQ((*decodeBundle(history, BundleHistory::keys).anki_history)[7],
              (AnkiHistoryRow{{"cid", 2}, {"id", 1'600'000'000'007}}));
    // The columns a load does not keep are checked all the same.
    for (const Json& bad : {Json{{"id", 1}, {"ease", 1.5}}, Json{{"id", 1}, {"ease", nullptr}}}) {
        Json broken = rows;
        // The bad row lies three quarters into the list, so its error has to come back from a
        // later part and not from the start of the history.
        broken[30'000] = bad;
        EXPECT_THROW(decodeBundle(R"({"anki_history":)" + broken.dump() + "," + good.substr(1),
                                          BundleHistory::keys),
                     JsonReadError)
            << bad.dump();
    }
}

// A history value is an integer however JSON writes it: a form a plain integer
// read refuses goes to the strict reader, which takes whole numbers and refuses
// the rest.
TEST(ReviewBundleDecode, ReadsEveryFormOfAHistoryInteger) {
    const std::string good = text(minimalBundle());
    struct Case {
        const char* written;
        std::optional<int64_t> read; // none: refused as the wrong type
    };
    // The two ends of the 64-bit range must come through exactly: 9223372036854775807 read by way
    // of a double would become 9223372036854775808, which the table refuses. 3.0 and 1e2 are whole
    // numbers in another form, while 2.5, a quoted 3 and true are not integers in any.
    const Case cases[] = {
        {"1600000000000", 1'600'000'000'000},
        {"-600", -600},
        {"3.0", 3},
        {"1e2", 100},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"2.5", std::nullopt},
        {"\"3\"", std::nullopt},
        {"true", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string bytes = R"({"anki_history":[{"id":1,"cid":)" + std::string(c.written) +
                                  R"(,"ease":3}],)" + good.substr(1);
        // The "cid" is a kept column, so both kinds of reading must give the same value for it and
        // refuse the same forms.
        for (const BundleHistory kept : {BundleHistory::whole, BundleHistory::keys}) {
            if (!c.read) {
                EXPECT_THROW(decodeBundle(bytes, kept), JsonReadError);
                continue;
            }
            const ReviewBundle decoded = decodeBundle(bytes, kept);
            ASSERT_TRUE(decoded.anki_history);
            ASSERT_EQ(decoded.anki_history->size(), 1u);
            const AnkiHistoryRow& row = decoded.anki_history->front();
            ASSERT_EQ(row.size(), kept == BundleHistory::whole ? 3u : 2u);
            // The text puts "cid" second, after "id", so it is at index 1 whether or not "ease" is
            // kept.
            EXPECT_EQ(row[1], (std::pair<std::string, int64_t>("cid", *c.read)));
        }
    }
}

// The split finds where a card or a history row ends by reading 64 bytes at a
// time; wherever the block edges fall, and whatever lies past the bytes given,
// the end is the one a reading byte by byte finds.
TEST(ReviewBundleDecode, FindsWhereAContainerEndsWhereverTheBlocksFall) {
    // The plain reading that sets the expected answer: the offset just past the bracket that
    // closes the first one opened. In {"k":"a\"}"},"b" the quote at 8 is escaped, the brace at 9
    // is inside the string, and the one at 11 closes, so the answer is 12. The texts must start
    // with an opening bracket, or the unsigned depth would wrap. None means the text ended first.
    const auto byteByByte = [](std::string_view text) -> std::optional<size_t> {
        size_t depth = 0;
        bool inString = false, escaped = false;
        for (size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            // Tested first, because the character after a backslash has no meaning of its own, be
            // it a quote or another backslash.
            if (escaped)
                escaped = false;
            else if (inString && c == '\\')
                escaped = true;
            else if (c == '"')
                inString = !inString;
            else if (!inString && (c == '{' || c == '['))
                ++depth;
            else if (!inString && (c == '}' || c == ']') && --depth == 0)
                return at + 1;
        }
        return std::nullopt;
    };
    // Longer than a block of 64, so that a block can lie wholly inside a string without a quote to
    // say so. That it is inside must be carried over from the block before.
    const std::string longText(70, 'x');
    // The text with 57 backslashes is made for the block edge: they fill bytes 6 to 62 and the
    // quote at 63, the last of a full block, is escaped by the odd one. The brace at 64 is then
    // still inside the string, and the end is 67. The last two texts stop before their container
    // closes and must give no end.
    const std::string texts[] = {
        R"({"id":1,"cid":2},{"id":3})",
        R"([{"k":"}]"},{"k":"[["}],[1])",
        R"({"k":"a\"}"},"b")",
        R"({"k":"a\\"},"b")",
        R"({"k":"\\\"]"}])",
        R"({"k":"\\\\"}])",
        R"([[[[]]],[{}],{"a":[{"b":[]}]}]])",
        "{\"k\":\"" + longText + "}\\\"" + longText + "]\",\"m\":[" + longText.substr(0, 5) + "]},{}",
        "{\"k\":\"" + std::string(57, '\\') + "\"}\"},[",
        "[\"" + longText + "\\\\\"," + longText + "]",
        R"({"k":"}")",
        R"({"k":[1,2)",
    };
    for (const std::string& text : texts) {
        const std::optional<size_t> expected = byteByByte(text);
        // First blocks of every length, the rest whole, and behind the bytes given
        // what would end the container early.
        for (size_t first = 1; first <= 64; ++first) {
            // The 67 bytes behind the text also mean that 64 bytes from whatever position the loop
            // reaches lie inside `held`.
            std::string held = text + std::string(64, '}') + "\"]\\";
            // One scan goes through the blocks of a text in order and carries the depth, the
            // string and a pending escape from one to the next, so each split needs a fresh one.
            detail::ContainerScan scan;
            std::optional<size_t> end;
            for (size_t pos = 0; pos < text.size() && !end;) {
                const size_t count = std::min<size_t>(pos == 0 ? first : 64, text.size() - pos);
                // scanBlock counts from the start of its block, so `pos` has to be added before it
                // has moved on.
                if (const std::optional<size_t> within = detail::scanBlock(held.data() + pos, count, scan))
                    end = pos + *within;
                pos += count;
            }
            EXPECT_EQ(end, expected) << text << " first block " << first;
        }
    }
}

// Files the parts cannot be found in decode as one parse reads them.
TEST(ReviewBundleDecode, TakesWhatOneParseTakesWhereThePartsDoNotHold) {
    const std::string good = text(minimalBundle());
    const std::string twoCards = R"({"cards":[],)" + good.substr(1);
    const std::string escapedKey = R"({"c\u0061rds":[],)" + good.substr(1);
    // Here the cards stand under an escaped key alone and there is no plain one to find.
    const std::string noCards = R"({"deck":"d","scheduler":)" + text(preset()) + R"(,"ca\u0072ds":[]})";
    for (const std::string& bytes : {twoCards, escapedKey, noCards, " \n" + good + "\r\n\t"})
        EXPECT_TRUE(decodeBundle(bytes).cards == decodeBundle(parsedWhole(bytes)).cards) << bytes;
    // The empty list in front must not cost the two cards of the later key.
    EXPECT_EQ(decodeBundle(twoCards).cards.size(), 2u);
    EXPECT_EQ(decodeBundle(escapedKey).cards.size(), 2u);
    EXPECT_TRUE(decodeBundle(noCards).cards.empty());
}

struct BrokenCase {
    // Becomes part of the test's name, so it has to be unique among the cases and made of letters,
    // digits and underscores.
    const char* name;
    // Changes a readable minimal bundle in place, and should break one thing, since the test looks
    // at the kind of a single error.
    std::function<void(Json&)> breakIt;
    JsonReadError::Kind kind;
};

class ReviewBundleBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ReviewBundleBroken, MakesTheWholeFileUnreadable) {
    Json bundle = minimalBundle();
    GetParam().breakIt(bundle);
    const std::string bytes = text(bundle);
    // The fault must give the same kind of error whether the bytes come in one run or in pieces.
    // FAIL leaves the test at once, so the pieces are not tried if the first form decodes.
    for (const bool pieces : {false, true}) {
        try {
            pieces ? decodeBundle(inPieces(bytes)) : decodeBundle(bytes);
            FAIL() << "decoded";
        } catch (const JsonReadError& error) {
            EXPECT_EQ(error.kind, GetParam().kind) << error.what();
        }
    }
}

using Kind = JsonReadError::Kind;

// A value of another JSON kind gives wrongType, and a required key that is null or gone gives
// missingKey. Nothing is converted: 0 is not false, "3" is not 3. The cid 18446744073709551615 is
// 2^64 - 1, above what a signed 64-bit integer holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReviewBundleBroken,
    ::testing::Values(
        BrokenCase{"suspendedAsNumber", [](Json& b) { b["cards"][1]["suspended"] = 0; }, Kind::wrongType},
        BrokenCase{"reviewsAsString", [](Json& b) { b["cards"][0]["reviews"] = "3"; }, Kind::wrongType},
        BrokenCase{"ordWithFraction", [](Json& b) { b["cards"][0]["ord"] = 3.5; }, Kind::wrongType},
        BrokenCase{"cidTooLarge", [](Json& b) { b["cards"][0]["cid"] = 18446744073709551615ULL; },
                   Kind::wrongType},
        BrokenCase{"historyFraction",
                   [](Json& b) {
                       b["anki_history"] = Json::array({{{"id", 1.5}}});
                   },
                   Kind::wrongType},
        BrokenCase{"historyNull",
                   [](Json& b) {
                       // A history value has no form for none, so a null counts as missing and not
                       // as a wrong type.
                       b["anki_history"] = Json::array({{{"id", nullptr}}});
                   },
                   Kind::missingKey},
        BrokenCase{"requiredKeyMissing", [](Json& b) { b["cards"][1].erase("home_deck"); }, Kind::missingKey},
        BrokenCase{"requiredKeyNull", [](Json& b) { b["cards"][0]["state"]["due"] = nullptr; },
                   Kind::missingKey},
        BrokenCase{"schedulerMissing", [](Json& b) { b.erase("scheduler"); }, Kind::missingKey},
        BrokenCase{"presetStepsMissing",
                   [](Json& b) {
                       // The named preset is complete but for its steps, and the root's own is
                       // untouched, so the error can come only from the map.
                       b["schedulers"] = {{"P", preset()}};
                       b["schedulers"]["P"].erase("learning_steps");
                   },
                   Kind::missingKey},
        BrokenCase{"notetypeWithoutCss",
                   [](Json& b) {
                       // The three other keys are present, if empty, which leaves "css" as the one
                       // that can be missing.
                       b["notetypes"] = {
                           {"1", {{"name", "N"}, {"fields", Json::array()}, {"templates", Json::array()}}}};
                   },
                   Kind::missingKey},
        BrokenCase{"fieldValueNotText",
                   [](Json& b) {
                       b["cards"][0]["fields"] = {{"Front", 1}};
                   },
                   Kind::wrongType},
        BrokenCase{"deletedAsNumber", [](Json& b) { b["cards"][0]["deleted"] = 1; }, Kind::wrongType},
        BrokenCase{"parameterAsString", [](Json& b) { b["scheduler"]["parameters"][3] = "0.5"; },
                   Kind::wrongType},
        BrokenCase{"cardsNotAList", [](Json& b) { b["cards"] = Json::object(); }, Kind::wrongType}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReviewBundleDecode, RefusesMalformedBytes) {
    const std::string good = text(minimalBundle());
    // In the text with invalid UTF-8, the byte C3 announces a second byte of the form 80 to BF,
    // and 28 is an opening parenthesis. The keys around these faults are unknown ones: their
    // values are skipped, but must still be valid JSON.
    const std::string cases[] = {
        good.substr(0, good.size() - 1),     // cut short
        good + "}",                          // trailing token
        good + " {}",                        // a second document
        "[" + good + "]",                    // root not an object
        R"({"junk":[1,],)" + good.substr(1), // bad JSON in an ignored key
        R"({"junk":"caf)"
        "\xC3\x28"
        R"(",)" +
            good.substr(1), // invalid UTF-8
    };
    // The same among the cards, where they are read in parts.
    const Json many = manyCards(400);
    const std::string cards = many.dump();
    // A card's text starts with its "cid", the first key in sorted order, and the comma after the
    // 2 keeps card 20 from matching. `second` is therefore the opening brace of the second card,
    // and the byte before it is the comma between the two.
    const size_t second = cards.find(R"({"cid":2,)");
    // The bracket that closes the cards, known by the root's next key in sorted order.
    const size_t end = cards.find(R"(],"deck")");
    const std::string inCards[] = {
        cards.substr(0, second - 1) + cards.substr(second),                      // no comma between cards
        cards.substr(0, second) + "," + cards.substr(second),                    // an empty element
        cards.substr(0, end) + "," + cards.substr(end),                          // a comma after the last
        cards.substr(0, second) + R"({"junk":[1,],)" + cards.substr(second + 1), // bad JSON in an ignored key
        cards.substr(0, second) + R"({"junk":")" + "\xC3\x28" + R"(",)" + cards.substr(second + 1), // bad UTF-8
        cards.substr(0, second + 100), // cut inside the cards
    };
    for (const auto& bytes : inCards) {
        // These texts hold 400 cards and a string of 600 KB, so a failure shows just the start.
        EXPECT_THROW(decodeBundle(bytes), JsonReadError) << bytes.substr(0, 300);
        // A fault in the cards must be refused by the single parse too, or the two ways of reading
        // would differ in what they accept.
        EXPECT_THROW(decodeBundle(parsedWhole(bytes)), JsonReadError);
    }
    for (const auto& bytes : cases)
        EXPECT_THROW(decodeBundle(bytes), JsonReadError) << bytes;
}

TEST(ReviewBundleDecode, RefusesNestingBeyondTheLimit) {
    const std::string good = text(minimalBundle());
    // The root object is a level of its own, so `depth` arrays make depth + 1 levels.
    const auto nested = [&](size_t depth) {
        return R"({"future":)" + std::string(depth, '[') + std::string(depth, ']') + "," + good.substr(1);
    };
    // One array less than the limit and the root together reach the limit exactly, which must
    // still decode.
    EXPECT_EQ(decodeBundle(nested(jsonDepthLimit - 1)).cards.size(), 2u);
    // The second depth is far past the limit: the reader has to stop with an error there, not go
    // on down until the stack runs out.
    for (size_t depth : {jsonDepthLimit + 1, size_t{60'000}}) {
        try {
            decodeBundle(nested(depth));
            ADD_FAILURE() << "decoded at depth " << depth;
        } catch (const JsonReadError& error) {
            EXPECT_EQ(error.kind, JsonReadError::Kind::malformed) << error.what();
        }
    }
}

TEST(ReviewBundleDecode, ErrorNamesTheCard) {
    Json bundle = minimalBundle();
    bundle["cards"][1]["suspended"] = 0;
    try {
        decodeBundle(text(bundle));
        FAIL();
    } catch (const JsonReadError& error) {
        // The index counts from 0, so cards[1] is the second card, the one changed above. With the
        // key beside it the message leads to the value in a large file.
        EXPECT_NE(std::string(error.what()).find("cards[1]"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("suspended"), std::string::npos) << error.what();
    }
}

TEST(NotetypeMetaIsCloze, ByExactNameOrAClozeQuestion) {
    // Has the cloze mark in the answer, the last member, where it must not count; the next one has
    // it in the question.
    const TemplateMeta plain{0, "Card 1", "{{Front}}", "{{cloze:Text}}"};
    const TemplateMeta cloze{0, "Card 1", "<div>{{cloze:Text}}</div>", ""};
    EXPECT_TRUE((NotetypeMeta{"Cloze", "", {}, {}}).isCloze());
    // Fails on both grounds: the name differs in case, and the template's mark is on the answer
    // side.
    EXPECT_FALSE((NotetypeMeta{"cloze", "", {}, {plain}}).isCloze());
    EXPECT_FALSE((NotetypeMeta{"Basic", "", {}, {}}).isCloze());
    // The plain template comes first, so a check that stopped at the first template would miss the
    // second.
    EXPECT_TRUE((NotetypeMeta{"Basic", "", {}, {plain, cloze}}).isCloze());
}

TEST(BundleCardTopDeck, IsTheTextBeforeTheFirstSeparator) {
    BundleCard card;
    // Without a separator the whole name is the top deck, and a separator at the very start leaves
    // an empty one.
    const std::pair<const char*, const char*> cases[] = {{"A::B::C", "A"},
                                                         {"Solo", "Solo"},
                                                         {"::Lead", ""},
                                                         {"", ""},
                                                         {"Fran\u00E7ais::Verbes", "Fran\u00E7ais"}};
    for (const auto& [home, top] : cases) {
        // One card serves for the whole table, so topDeck must follow the present home_deck and
        // not keep an earlier answer.
        card.home_deck = home;
        EXPECT_EQ(card.topDeck(), top) << home;
    }
}
