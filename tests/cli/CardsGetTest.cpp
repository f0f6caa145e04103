// `cards get` reads only the lines of the review logs that can concern its
// card; what it prints must be what it prints over the whole load, for every
// card: over a generated collection with corrections and undos on three
// devices, over logs written to mislead a look at their text, and over real
// Anki packages reviewed here.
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
