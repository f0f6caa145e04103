/*
 * Checks how a card and its stored history become what a conversation opens with: size-limited
 * fields, past mistakes, the learner's words with a verdict, and a picture. Cards are written as a
 * bundle into a sandbox folder and read back through the store, so the builders work on parsed
 * data. Log entries go into the same sandbox and show up after another load. The expected values
 * are exact, so a changed limit or filter fails a comparison.
 */
#include "live/dive/DiveContext.hpp"
#include "live/dive/DiveProtocol.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/store/Store.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <QByteArray>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::review;

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;

class DiveContextTest : public ::testing::Test {
protected:
    // The override outlasts a single test, so TearDown clears it; otherwise English would stay
    // pinned for later tests in the process.
    void SetUp() override { TeacherLanguage::setOverride(TeacherLanguage::en); }
    void TearDown() override { TeacherLanguage::setOverride(std::nullopt); }

    Store load(nlohmann::json cards) {
        sandbox.writeBundle(bundleJson(std::move(cards)));
        return Store::load(*sandbox.sync);
    }
    StoreSandbox sandbox;
};

TEST_F(DiveContextTest, FieldsWithinTheirBudget) {
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
        std::vector<size_t> sent;
    };
    // Values are cut at 2000, so 3000, 3000 and 10 become 2000, 2000 and 10. Of four values of
    // 2000, the third is dropped whole instead of being shortened, and the fourth goes with it.
    for (const Case& c : std::vector<Case>{{"long values are cut", {3000, 3000, 10}, {2000, 2000, 10}},
                                           {"the budget is never given back", {2000, 2000, 2000, 2000}, {2000, 2000}},
                                           {"twenty at most", std::vector<size_t>(25, 3), std::vector<size_t>(20, 3)}}) {
        nlohmann::json card = cardJson(1, "Art");
        card["fields"] = nlohmann::json::object();
        // Two-digit names keep the JSON object's sorted keys in index order, so sizes come back in
        // the order listed.
        for (size_t i = 0; i < c.sizes.size(); ++i) card["fields"][fmt::format("F{:02}", i)] = std::string(c.sizes[i], 'x');
        Store store = load(nlohmann::json::array({card}));
        DiveCard built = DiveCard::build(store.cards[0], store, {});
        std::vector<size_t> sent;
        for (const auto& field : built.fields) sent.push_back(field.value.size());
        EXPECT_EQ(sent, c.sent) << c.name;
    }
}

TEST_F(DiveContextTest, MistakesNewnessAndEarlierWords) {
    nlohmann::json seen = cardJson(1, "Art"), fresh = cardJson(2, "Art");
    fresh["reviews"] = 0;
    fresh["state"] = {{"state", 1}, {"due", "2026-01-01T00:00:00Z"}};
    Store store = load(nlohmann::json::array({seen, fresh}));
    // Seven answers graded 1, a second apart. The sixth has a blank transcript, and the seventh is
    // regraded to 3 by the correction whose overrides_ts equals its time, which leaves answers 1
    // to 5 as mistakes.
    for (int i = 1; i <= 7; ++i) {
        ReviewLogEntry entry = review().voice().card(1).grade(1).at(1'767'000'000.0 + i);
        entry.transcript = i == 6 ? " \t" : "answer " + std::to_string(i);
        sandbox.appendReview(entry);
    }
    ReviewLogEntry correction = review().voice().card(1).grade(3).at(1'767'000'100.0);
    correction.grade_source = "override";
    correction.overrides_ts = 1'767'000'007.0;
    sandbox.appendReview(correction);
    // The store was read before these entries were appended, so it has to be loaded again to
    // include them.
    store = Store::load(*sandbox.sync);

    DiveCard built = DiveCard::build(store.cards[store.cardsByID.at(1)], store, {"one", "two", "three"});
    EXPECT_EQ(built.mistakes, (std::vector<std::string>{"answer 1", "answer 2", "answer 3", "answer 4", "answer 5"}));
    EXPECT_EQ(built.earlier, (std::vector<std::string>{"two", "three"}));
    EXPECT_FALSE(built.isNew);
    EXPECT_EQ(built.question, "q1");
    DiveCard never = DiveCard::build(store.cards[store.cardsByID.at(2)], store, {});
    EXPECT_TRUE(never.isNew);
    EXPECT_TRUE(never.mistakes.empty());
    EXPECT_TRUE(DiveCard::hasWords(store.cards[store.cardsByID.at(2)], store));
}

TEST_F(DiveContextTest, WalkMoment) {
    EXPECT_EQ(DiveWalk::make("  un\n\tdeux   trois ", "correct", ""), (DiveWalk{"un deux trois", "correct", ""}));
    EXPECT_EQ(DiveWalk::make("x", "partial", "why").verdict, "partial");
    // The match is exact and case-sensitive; an empty or unknown verdict falls back to "wrong".
    for (const char* verdict : {"", "Correct", "wrong", "nonsense"}) EXPECT_EQ(DiveWalk::make("x", verdict, "").verdict, "wrong");
    EXPECT_EQ(DiveWalk::make(std::string(400, 'a'), "wrong", "").said, std::string(300, 'a'));
}

TEST_F(DiveContextTest, PictureOfTheFirstPictureReference) {
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    std::filesystem::path file = sandbox.folder.path() / "dot.PNG";
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the picture is read.
    std::ofstream(file, std::ios::binary).write(png.data(), png.size());
    nlohmann::json card = cardJson(1, "Art");
    card["fields"] = {{"Back", "[sound:say.mp3] <img src=\"dot.PNG\"> <img src=\"later.jpg\">"}};
    Store store = load(nlohmann::json::array({card}));
    std::vector<std::string> asked;
    auto found = [&](const std::string& name, const Store&) -> std::optional<std::filesystem::path> {
        asked.push_back(name);
        return name == "dot.PNG" ? std::optional(file) : std::nullopt;
    };
    std::optional<QByteArray> jpeg = DiveContext::picture(store.cards[0], store, found);
    ASSERT_TRUE(jpeg.has_value());
    // FF D8 is the JPEG start marker. The sound reference ahead of the picture was passed over
    // without a lookup.
    EXPECT_TRUE(jpeg->startsWith("\xff\xd8"));
    EXPECT_EQ(asked, std::vector<std::string>{"dot.PNG"});

    asked.clear();
    auto nowhere = [&](const std::string& name, const Store&) -> std::optional<std::filesystem::path> {
        asked.push_back(name);
        return std::nullopt;
    };
    EXPECT_FALSE(DiveContext::picture(store.cards[0], store, nowhere).has_value());
    EXPECT_EQ(asked, std::vector<std::string>{"dot.PNG"}); // the later picture is not tried
}

} // namespace
} // namespace vellorin
