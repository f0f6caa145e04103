// `cards get` replays its card alone where its answers do not depend on the
// other cards; what it prints must be what it prints over the whole load, for
// every card: over a generated collection with corrections and undos on three
// devices, over logs that tie a card's lines to others', over bundles whose
// note is spread or broken, and over real Anki packages reviewed here.
#include "cli/CardsCLI.hpp"
#include "cli/CollectionCLI.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/store/CardScope.hpp"
#include "core/store/Store.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "tests/core/anki/PackageBuilder.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing_support::StoreSandbox;

const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";

struct Paths {
    int alone = 0; // the card's reviews alone
    int whole = 0; // every review, the card's answers depending on the due load
};

std::string printed(const BundleCard& card, const Store& store) {
    return writeJson(CardsCLI::getAnswer(card, store), SlashEscaping::unescaped, JsonLayout::pretty);
}

// For every card: `get`'s answer from the card's own lines against the one from Store::load.
Paths expectEveryGetAsWholeLoad(SyncManager& sync) {
    const Store whole = Store::load(sync);
    Paths paths;
    for (const BundleCard& card : whole.cards) {
        const Store scoped = CardScope::forCard(sync, card.cid);
        const BundleCard* found = scoped.card(card.cid);
        if (!found) {
            ADD_FAILURE() << "card " << card.cid << " missing";
            continue;
        }
        EXPECT_EQ(printed(*found, scoped), printed(*whole.card(card.cid), whole)) << "card " << card.cid;
        (scoped.replay.size() == 0 ? paths.alone : paths.whole) += 1;
    }
    return paths;
}

TEST(CardsGet, GeneratedCollectionAnswersAsTheWholeLoad) {
    StoreSandbox sandbox;
    SyntheticCollection plan;
    plan.seed = 20;
    plan.cardCount = 150;
    plan.reviewCount = 3'000;
    plan.contentEditCount = 40;
    plan.write(sandbox.support(), sandbox.shared());
    const Paths paths = expectEveryGetAsWholeLoad(*sandbox.sync);
    // Both ways are taken: cards answered alone, and cards whose intervals were balanced.
    EXPECT_GT(paths.alone, 10);
    EXPECT_GT(paths.whole, 10);
}

// Lines whose text hides the card or ties it to other cards' lines.
TEST(CardsGet, MisleadingLinesAnswerAsTheWholeLoad) {
    StoreSandbox sandbox;
    const int64_t a = 1785750468349, b = 1785750468350, c = 17857504683;
    sandbox.writeBundle(testing_support::bundleJson(
        {testing_support::cardJson(a, "D"), testing_support::cardJson(b, "D"), testing_support::cardJson(c, "E")}));
    const auto line = [](std::string_view card, double ts, int grade, std::string extra = "") {
        return fmt::format(R"({{"card_id":{},"final_grade":{},"grade_source":"self","iso":"x",)"
                           R"("mode":"visual",{}"ts":{}}})",
                           card, grade, extra, ts);
    };
    const auto fix = [&](std::string_view card, double ts, int grade, double names) {
        return line(card, ts, grade, fmt::format(R"("overrides_ts":{},)", names));
    };
    const std::string A = std::to_string(a), B = std::to_string(b), C = std::to_string(c);
    // Days before the scheduler switch, so that the answers are the card's own.
    const double t = 1'770'000'000;
    const double day = 86'400;
    const std::vector<std::string> local = {
        "\xEF\xBB\xBF" + line(A, t, 3),                               // the file's byte-order mark
        line(A + ".0", t + 1 * day, 3),                               // a whole number with a fraction
        line("1.785750468349e12", t + 2 * day, 1),                    // an exponent
        line(B, t + 2 * day + 5, 4),                                  // another card, same day
        R"({"card\u005fid":)" + A + R"(,"final_grade":2,"grade_source":"self","iso":"x","mode":"visual","ts":)" +
            fmt::format("{}}}", t + 3 * day),                         // an escaped key
        R"({"card_id":)" + B + "," + line(A, t + 4 * day, 3).substr(1), // a repeated key, the last one counts
        line(A, t + 5 * day, 2, R"("transcript":"caf)" "\xC3" R"(",)"), // invalid UTF-8
        "\xEF\xBB\xBF" + line(A, t + 6 * day, 1),                     // a mark inside the file
        line(C, t + 7 * day, 3),                                      // a shorter id, its digits in A's
        R"({ "card_id" : )" + A + R"( , "final_grade":3,"grade_source":"self","iso":"x","mode":"visual","ts": )" +
            fmt::format("{} }}", t + 8 * day),                        // spaces around the colons
        line(B, t + 9 * day, 3),                                      // a plain line of B ...
        line(A, t + 10 * day, 4),
        line(C, t + 11 * day, 2, R"("extra":{"card_id":)" + A + "},"), // A's id only in a nested object
        line(A, t + 12 * day, 3),
        line(B, t + 13 * day, 3),                                      // the first of two lines at one time
        line(A, t + 14 * day, 2),
        line(B, t + 17 * day, 3),                                      // repeated by a correction ...
        line(A, t + 18 * day, 3),                                      // ... that names this review
        line(C, t + 19 * day, 2),                                      // the end of a chain
    };
    const std::vector<std::string> peer = {
        fix(B, t + 1 * day + 9, 1, t + 1 * day),                     // B's line corrects A's review
        fix(B, t + 9 * day, 1, t + 10 * day),                        // ... repeated: it corrects nothing
        fix(A, t + 10 * day + 50, 2, t + 9 * day),                   // A's correction at a time of B's line
        fix(A, t + 12 * day + 50, 0, t + 12 * day),                  // an undo
        fix(C, t + 13 * day, 2, t + 11 * day),                       // second at B's time: the chain stops at B
        fix(A, t + 14 * day + 50, 4, t + 13 * day),
        fix(A, t + 15 * day, 3, t + 99 * day),                       // names a time no line has
        fix(B, t + 17 * day, 1, t + 18 * day),                       // a repeat: corrects nothing
        fix(B, t + 20 * day, 3, t + 19 * day),                       // a chain through B's correction
        fix(A, t + 21 * day, 4, t + 20 * day),                       // ... to C's line
    };
    std::string localText, peerText;
    for (const std::string& text : local)
        localText += text + "\n";
    for (const std::string& text : peer)
        peerText += text + "\n";
    writeFileAtomically(sandbox.sync->config.localLogURL, localText);
    fs::create_directories(sandbox.shared() / "devices");
    writeFileAtomically(sandbox.shared() / "devices" / "DEVICE-B.jsonl", peerText);

    const Paths paths = expectEveryGetAsWholeLoad(*sandbox.sync);
    EXPECT_EQ(paths.alone, 3);
    // A's own lines were found in every form the reader takes.
    const Store whole = Store::load(*sandbox.sync);
    EXPECT_GE(whole.appReviews.at(a), 13);
}

// A card object of bundle.json as text: `before` comes first, `after` last.
std::string cardText(std::string_view cid, std::string_view nid, int ord = 0, std::string_view before = "",
                     std::string_view after = "") {
    return fmt::format(R"({{{}"cid":{},"nid":{},"home_deck":"D","notetype":"Basic","ord":{},)"
                       R"("fields":{{"Front":"q{}","Back":"a{}"}},"spoken_question":"q{}","expected_answer":"a{}",)"
                       R"("voice_eligible":true,"suspended":false,"reviews":1,)"
                       R"("state":{{"state":2,"stability":3.5,"difficulty":5,"due":"2026-01-01T00:00:00Z"}}{}}})",
                       before, cid, nid, ord, cid, cid, cid, cid, after);
}

std::string bundleText(const std::vector<std::string>& cards, std::string_view members = "") {
    std::string list;
    for (const std::string& card : cards)
        list += (list.empty() ? "" : ",") + card;
    return fmt::format(R"({{"deck":"collection","crt":1700000000,{}"scheduler":{},"cards":[{}]}})", members,
                       testing_support::presetJson().dump(), list);
}

// What `print` gives, or the text of the error it throws.
std::string outcome(const std::function<std::string()>& print) {
    try {
        return print();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

// `get` of card `id` against the whole load's, answers and errors alike.
void expectGetAsWholeLoad(SyncManager& sync, int64_t id) {
    const auto answer = [id](const Store& store) {
        const BundleCard* card = store.card(id);
        return card ? printed(*card, store) : std::string("no card");
    };
    EXPECT_EQ(outcome([&] { return answer(CardScope::forCard(sync, id)); }),
              outcome([&] { return answer(Store::load(sync)); }))
        << "card " << id;
}

// Bundles whose note is spread over the list, or that a load refuses: every
// card asked answers as over the whole load, errors alike.
TEST(CardsGet, NotesOfOddBundlesAnswerAsTheWholeLoad) {
    struct Case {
        const char* name;
        std::string bundle;
        std::vector<int64_t> asked;
    };
    const std::vector<Case> cases = {
        {"siblings before and after, the card first and last",
         bundleText({cardText("1", "10", 1), cardText("2", "20"), cardText("3", "10", 0), cardText("4", "40"),
                     cardText("5", "10", 2)}),
         {1, 4, 5, 3}},
        {"a repeated id: the first card gives the note",
         bundleText({cardText("1", "10"), cardText("2", "20"), cardText("1", "20", 1)}), {1, 2}},
        {"the imported history",
         bundleText({cardText("1", "10"), cardText("2", "20")},
                    R"("anki_history":[{"cid":1,"ease":3,"id":1}],"decks":["D"],)"),
         {1}},
        {"an absent card", bundleText({cardText("1", "10")}), {99}},
        {"a bundle cut short", bundleText({cardText("1", "10"), cardText("2", "20")}).substr(0, 700), {1}},
        {"invalid UTF-8 in another card",
         bundleText({cardText("1", "10"), cardText("2", "20", 0, "\"home_deck\":\"caf\xC3\",")}),
         {1}},
        {"another card's value of a wrong type",
         bundleText({cardText("1", "10"), cardText("2", "20", 0, "", R"(,"reviews":"many")")}),
         {1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StoreSandbox sandbox;
        fs::create_directories(sandbox.bundlePath().parent_path());
        writeFileAtomically(sandbox.bundlePath(), test.bundle);
        writeFileAtomically(sandbox.sync->config.localLogURL,
                            R"({"card_id":1,"final_grade":3,"grade_source":"self","iso":"x","mode":"visual","ts":1770000000})"
                            "\n");
        for (const int64_t id : test.asked)
            expectGetAsWholeLoad(*sandbox.sync, id);
    }
}

// A content edit creates a card only when no card of the whole bundle has its
// id, which the note alone does not show: the whole load answers then.
TEST(CardsGet, CardCreatedInTheNoteAnswersAsTheWholeLoad) {
    StoreSandbox sandbox;
    fs::create_directories(sandbox.bundlePath().parent_path());
    writeFileAtomically(sandbox.bundlePath(),
                        bundleText({cardText("1", "10"), cardText("2", "20"), cardText("3", "30")}));
    for (const int64_t cid : {2, 12})
        sandbox.appendContent(fmt::format(R"({{"card_id":{},"deck":"D","fields":{{"Back":"b","Front":"f"}},)"
                                          R"("iso":"2023-11-14T22:15:00Z","kind":"card","note_id":10,"op":"create",)"
                                          R"("ord":1,"ts":1700000100}})",
                                          cid));
    const Store whole = Store::load(*sandbox.sync);
    ASSERT_EQ(whole.siblings(*whole.card(1)).size(), 2u);
    ASSERT_EQ(whole.card(2)->nid, 20);
    for (const int64_t id : {1, 2, 12})
        expectGetAsWholeLoad(*sandbox.sync, id);
}

// Reviews of the package's cards, on two devices, across the scheduler
// switch, with corrections and undos.
void reviewEveryCard(const StoreSandbox& sandbox) {
    const Store store = Store::load(*sandbox.sync);
    std::string local, peer;
    std::vector<double> times;
    const int count = 40 * static_cast<int>(store.cards.size());
    for (int i = 0; i < count; ++i) {
        const BundleCard& card = store.cards[static_cast<size_t>(i * 7) % store.cards.size()];
        const double ts = 1'785'000'000.0 + i * (12e6 / count) + 0.25;
        std::string text = fmt::format(R"({{"card_id":{},"final_grade":{},"grade_source":"self","iso":"x",)"
                                       R"("mode":"visual",)",
                                       card.cid, i % 23 == 0 ? 0 : 1 + (i * 5) % 4);
        if (i % 9 == 0 && !times.empty()) text += fmt::format(R"("overrides_ts":{},)", times[times.size() / 2]);
        text += fmt::format(R"("ts":{}}})", ts) + "\n";
        (i % 3 == 0 ? peer : local) += text;
        times.push_back(ts);
    }
    writeFileAtomically(sandbox.sync->config.localLogURL, local);
    fs::create_directories(sandbox.shared() / "devices");
    writeFileAtomically(sandbox.shared() / "devices" / "DEVICE-B.jsonl", peer);
}

TEST(CardsGet, AnkiPackagesAnswerAsTheWholeLoad) {
    if (!fs::is_directory(fixtures)) GTEST_SKIP() << "no Anki fixtures at " << fixtures << "; skipped";
    for (const char* file : {"srs_mixed-legacy-2.apkg", "ankidroid_templates.apkg", "anki_mediacheck.anki2"}) {
        SCOPED_TRACE(file);
        StoreSandbox sandbox;
        fs::path package = fixtures / file;
        if (package.extension() == ".anki2") {
            const fs::path wrapped = sandbox.folder.path() / "wrapped.apkg";
            test::writeZip(wrapped, {{"collection.anki2", readFile(package)}, {"media", "{}"}});
            package = wrapped;
        }
        std::ostringstream out;
        ASSERT_EQ(CollectionCLI::run({"import", package.string()}, out), 0) << out.str();
        reviewEveryCard(sandbox);
        const Paths paths = expectEveryGetAsWholeLoad(*sandbox.sync);
        EXPECT_GT(paths.alone + paths.whole, 0);
    }
}

} // namespace
} // namespace vellorin
