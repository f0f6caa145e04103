// The content self-test over generated collections: it passes and leaves the
// learner's collection and shared folder byte for byte as they were, its
// sandbox gone and every override put back; a collection that breaks a row's
// property stops the run at that row with the row's text, and the sandbox
// goes then too. The fixture picture is a twenty-band ramp.
#include "cli/CLI.hpp"
#include "cli/command/LiveCommands.hpp"
#include "cli/selftest/ContentChecks.hpp"
#include "cli/selftest/TestPicture.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/media/MediaPack.hpp"
#include "core/media/UserMedia.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

// A folder that does not exist gives an empty map instead of an exception, so one missing both
// before and after a run compares equal. Only regular files are recorded; an empty folder left
// behind would not show.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    return files;
}

// The names are returned rather than a count, so a failed comparison prints which sandbox stayed
// behind. The prefix is the one the self-test announces in its first line of output.
std::vector<std::string> sandboxesLeft() {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().starts_with("vellorin-contenttest-"))
            left.push_back(entry.path().filename().string());
    return left;
}

// The constructor's body runs once all members are set up, so the paths and the environment
// override are already in place when the collection is written.
struct ContentTest : ::testing::Test {
    ContentTest() {
        CLI::ensureLiveApplication();
        SyntheticCollection collection;
        collection.cardCount = 300;
        collection.reviewCount = 900;
        collection.deviceCount = 1;
        collection.write(support, shared);
        edit([](nlohmann::json& bundle) {
            // Basic and Cloze as Anki makes them: one card a Basic note, and "Back Extra".
            for (auto& [key, notetype] : bundle["notetypes"].items()) {
                // Only the first template is kept, which leaves ordinal 0 as the one card a Basic
                // note can have.
                if (notetype["name"] == "Basic")
                    notetype["templates"] = nlohmann::json::array({notetype["templates"][0]});
                if (notetype["name"] == "Cloze") {
                    notetype["fields"] = {"Text", "Back Extra"};
                    for (auto& format : notetype["templates"]) format["afmt"] = "{{cloze:Text}}<br>{{Back Extra}}";
                }
            }
            // Basic cards of a higher ordinal would now point at a template that is gone, so they
            // are dropped from the bundle. Cards of other notetypes stay, whatever their ordinal.
            nlohmann::json cards = nlohmann::json::array();
            for (auto& card : bundle["cards"])
                if (card["notetype"] != "Basic" || card["ord"] == 0) cards.push_back(card);
            bundle["cards"] = cards;
        });
    }
    // A test that fails midway could leave the shared-folder override set, and it would then reach
    // the next test. This body runs before the members are destroyed.
    ~ContentTest() override { SyncConfig::setSyncRootOverride(std::nullopt); }

    // The whole bundle is read, changed in memory and written back, so each call works on what the
    // earlier calls left on disk.
    void edit(const std::function<void(nlohmann::json&)>& change) {
        const fs::path file = support / "data" / "bundle.json";
        nlohmann::json bundle = nlohmann::json::parse(readFile(file));
        change(bundle);
        writeFileAtomically(file, bundle.dump());
    }

    // A copy of the bundle's first Basic card under a new id, changed by `change`.
    void addBasicCard(const std::function<void(nlohmann::json&)>& change) {
        edit([&](nlohmann::json& bundle) {
            for (const auto& card : bundle["cards"]) {
                if (card["notetype"] != "Basic") continue;
                nlohmann::json copy = card;
                // The ids are fixed, so a second call on the same bundle would add a card with the
                // same ids.
                copy["cid"] = 1'000'000'001;
                copy["nid"] = 1'000'000'001;
                change(copy);
                bundle["cards"].push_back(copy);
                // The loop must end here. Appending to the array may move its elements, and going
                // on would use iterators that are no longer valid. That is also why the card is
                // copied before the append.
                return;
            }
        });
    }

    // An image occlusion note of two cards over `masks`, with a header.
    void addOcclusionNote(const std::string& masks) {
        edit([&](nlohmann::json& bundle) {
            // The loop has no break, so the last Basic card in the bundle becomes the pattern for
            // both new cards.
            nlohmann::json basic;
            for (const auto& card : bundle["cards"])
                if (card["notetype"] == "Basic") basic = card;
            // Both cards share note id 1000000100 and get card ids 1000000100 and 1000000101. A
            // failure text expected further down names that note id, so the two must change
            // together.
            for (int ord : {0, 1}) {
                nlohmann::json card = basic;
                card["cid"] = 1'000'000'100 + ord;
                card["nid"] = 1'000'000'100;
                card["notetype"] = "Image Occlusion";
                // The id was copied from a Basic card and would contradict the notetype name set
                // just above.
                card.erase("notetype_id");
                card["ord"] = ord;
                card["fields"] = {{"Occlusion", masks}, {"Header", "Le Parthénon"}, {"Image", "<img src=\"p.png\">"}};
                card["spoken_question"] = masks;
                card["expected_answer"] = "";
                card["voice_eligible"] = false;
                bundle["cards"].push_back(card);
            }
        });
    }

    struct Outcome {
        std::vector<std::string> lines;
        std::optional<std::string> failure;
    };
    // With no subjects given, the self-test runs its own operations. Only a TestFailure is caught;
    // any other exception reaches GoogleTest and fails the test.
    Outcome run(const CLI::ContentSubjects& subjects = {}) {
        std::ostringstream out;
        Outcome outcome;
        try {
            CLI::contentTest(out, subjects);
        } catch (const CLI::TestFailure& failure) {
            outcome.failure = failure.failure;
        }
        // The output is split after the catch, so the rows proved before a failure are still there
        // to compare. The last line can then be used to tell where the run stopped.
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) outcome.lines.push_back(line);
        return outcome;
    }

    // Members are destroyed in reverse order: the environment override goes first, while the
    // folders it points to still exist.
    testing::PrivateTemporaryFolder temporary;
    testing::TestSandbox sandbox;
    fs::path support = sandbox.root() / "support";
    fs::path shared = sandbox.root() / "shared";
    Environment::Override environment{{{"HOME", sandbox.home().string()},
                                       {"XDG_CONFIG_HOME", (sandbox.root() / "config").string()},
                                       {"VERUDUVA_HOME", support.string()},
                                       {"VERUDUVA_SYNC_DIR", shared.string()}}};
};

TEST_F(ContentTest, PassesAndLeavesTheLearnersFilesAsTheyWere) {
    // Masks c1 and c2 belong to the cards of ordinal 0 and 1. Both carry oi=1, which is why the
    // row below counts the note as hide all, with none mixed.
    addOcclusionNote("{{c1::image-occlusion:rect:left=.1:top=.1:width=.2:height=.2:oi=1}}<br>"
                     "{{c2::image-occlusion:rect:left=.6:top=.6:width=.2:height=.2:oi=1}}");
    const auto before = filesUnder(support);
    const auto sharedBefore = filesUnder(shared);
    const Outcome outcome = run();
    ASSERT_EQ(outcome.failure, std::nullopt) << outcome.lines.back();
    ASSERT_GE(outcome.lines.size(), 30u);
    EXPECT_TRUE(outcome.lines.front().starts_with("authoring self-test (sandbox: vellorin-contenttest-"));
    EXPECT_EQ(outcome.lines.back(), "cards can be written, illustrated, corrected and retired; decks can be settled.");
    // Rows are matched by how they begin, because the rest of some lines depends on the decks and
    // cards the run picked.
    const auto line = [&](std::string_view start) {
        return std::any_of(outcome.lines.begin(), outcome.lines.end(),
                           [&](const std::string& l) { return l.starts_with(start); });
    };
    // The new-card limit is shown on a deck where 0 and 1 leave different counts.
    EXPECT_TRUE(line("  ✓ new/day = 0 stops "));
    // Beginning and end must match on the same line, while the part between them is left free.
    EXPECT_TRUE(std::any_of(outcome.lines.begin(), outcome.lines.end(), [](const std::string& l) {
        return l.starts_with("  ✓ new/day = 0 stops ") && l.ends_with("; of two new cards, 1 lets one in and 0 none");
    }));
    // The occlusion note is seen by the memory hook, mode and History rows.
    EXPECT_TRUE(line("  ✓ a memory hook is asked with the card's words; an occlusion card sends its picture, not "));
    // This row counts notes and the next one counts cards: the single occlusion note gives 1 here
    // and 2 there.
    EXPECT_TRUE(line("  ✓ the mode of all 1 of his occlusion notes reads as their masks say (1 hide all, 0 hide one, 0 mixed)"));
    EXPECT_TRUE(line("  ✓ an occlusion card is found by its header, never by its masks; 2 of his 2"));
    EXPECT_EQ(filesUnder(support), before);
    EXPECT_EQ(filesUnder(shared), sharedBefore);
    EXPECT_EQ(sandboxesLeft(), std::vector<std::string>{});
    // Each of these is process-wide state, and one left set would send later tests to a sandbox
    // that no longer exists.
    EXPECT_EQ(TeacherLanguage::override(), std::nullopt);
    EXPECT_EQ(Diag::directoryOverride(), std::nullopt);
    EXPECT_EQ(SyncConfig::syncRootOverride(), std::nullopt);
    EXPECT_EQ(UserMedia::localDirectoryOverride(), std::nullopt);
}

TEST_F(ContentTest, ACollectionThatBreaksARowStopsTheRunThere) {
    struct Case {
        const char* name;
        std::function<void(ContentTest&)> prepare;
        std::string lastLine;
        std::string failure;
    };
    // Each case gives the last row still proved and the start of the failure. Adding or moving a
    // row in the self-test therefore changes the expected last line of the case that stops after
    // it.
    const std::vector<Case> cases = {
        {"aDeckNameAlreadyTaken",
         [](ContentTest& test) { test.addBasicCard([](nlohmann::json& card) { card["home_deck"] = "Zzz Test Deck"; }); },
         "  ✓ the whole collection adds up to exactly the sum of its decks", "test deck name already taken"},
        // The same question already asked in other markup: the lookup finds it beside the card written here.
        {"theQuestionAlreadyAsked",
         [](ContentTest& test) {
             // The capitals and the italic tags are what set this question apart from the one the
             // self-test writes, so the two match only if markup and case are ignored.
             test.addBasicCard([](nlohmann::json& card) {
                 card["fields"]["Front"] = "QUI a peint <i>Guernica</i> ?";
             });
         },
         "  ✓ an emptied deck can be deleted, and then it is gone",
         "the same question in different markup, case and spacing should be caught as a duplicate, got ["},
        // A rectangle flagged and a shape no reader knows: no mode, while the one rectangle says hide all.
        {"anOcclusionNoteThatReadsAsNoMode",
         [](ContentTest& test) {
             test.addOcclusionNote("{{c1::image-occlusion:rect:left=.1:top=.1:width=.2:height=.1:oi=1}}<br>"
                                   "{{c2::image-occlusion:star:left=.5:top=.5:rx=.1:ry=.05}}");
         },
         "  ✓ a Gemini notebook's $…$ and *…* arrive as italics, **…** as bold, a formula as far as it is understood — "
         "and \"$5 et $10\", \"5 * 3\", snake_case and _____ stay as typed",
         "note 1000000100 read as nil, its masks say hideAll"},
        {"noBasicNotetype",
         [](ContentTest& test) {
             // Only the notetype is renamed. The cards still say "Basic", yet the run stops, so
             // the name has to be found among the notetypes.
             test.edit([](nlohmann::json& bundle) {
                 for (auto& [key, notetype] : bundle["notetypes"].items())
                     if (notetype["name"] == "Basic") notetype["name"] = "Basique";
             });
         },
         "", "no Basic notetype in the bundle to author into"},
    };
    for (const Case& c : cases) {
        // The bundle is saved before the case changes it, while the snapshot is taken after. The
        // run is thus compared with the altered collection, and the saved text puts the original
        // back at the end.
        const auto bundle = readFile(support / "data" / "bundle.json");
        c.prepare(*this);
        const auto before = filesUnder(support);
        const Outcome outcome = run();
        // If this fails the test ends without restoring the bundle, which does no harm because
        // each test builds its own collection.
        ASSERT_TRUE(outcome.failure) << c.name;
        EXPECT_TRUE(outcome.failure->starts_with(c.failure)) << c.name << ": " << *outcome.failure;
        // A single line of output is just the title with no row proved, so it counts as an empty
        // last line. That is the case without a Basic notetype, whose expected line is "".
        EXPECT_EQ(outcome.lines.size() == 1 ? std::string() : outcome.lines.back(), c.lastLine) << c.name;
        EXPECT_EQ(filesUnder(support), before) << c.name;
        EXPECT_EQ(sandboxesLeft(), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(UserMedia::localDirectoryOverride(), std::nullopt) << c.name;
        // Without this the changes would pile up, and every later case would stop at the first
        // case's row.
        writeFileAtomically(support / "data" / "bundle.json", bundle);
    }
}

// One operation replaced by a broken one: the run stops at the row that
// proves it, with that row's text, and the learner's files stay as they were.
TEST_F(ContentTest, ABrokenOperationStopsTheRunAtItsRow) {
    struct Case {
        const char* name;
        // The function gets the default subjects and replaces one of them, so the rows before the
        // broken one run on the real operations and pass.
        std::function<void(CLI::ContentSubjects&)> breakOne;
        std::string lastLine; // the start of the last line proved
        std::string failure;  // the start of the failure
    };
    const std::vector<Case> cases = {
        {"aLimitThatBindsAnotherDeck",
         [](CLI::ContentSubjects& subjects) {
             // The real counts are taken and reviews are then capped at 1 for whatever deck is
             // asked: 7 becomes 1, and 0 stays 0. New cards are left alone, so the new/day row
             // still passes and the failure comes at the row on capping.
             subjects.studyCounts = [](const Store& store, const std::optional<std::string>& deck,
                                       double now) {
                 Store::StudyCounts counts = StudyQueues(store).studyCounts(deck, now, StudyScope::all);
                 counts.review = std::min<int64_t>(counts.review, 1);
                 return counts;
             };
         },
         "  ✓ new/day = 0 stops ", "capping "},
        {"aPictureCopiedTwice",
         [](CLI::ContentSubjects& subjects) {
             // Every name a card refers to is returned unfiltered, attachments included, and a
             // picture used by two cards comes back twice.
             subjects.packable = [](const std::vector<BundleCard>& cards) {
                 std::vector<std::string> names;
                 for (const BundleCard& card : cards)
                     for (const std::string& name : MediaPack::references(card)) names.push_back(name);
                 return names;
             };
         },
         "  ✓ on the question side it keeps the card out of voice sessions",
         "the pack should leave attachments alone"},
        {"aDerivationThatGradesTheMarkup",
         [](CLI::ContentSubjects& subjects) {
             // The real derivation runs first, and then the answer is overwritten with the raw
             // text of the last field. Any picture tag in that field ends up in the words to be
             // graded.
             subjects.editor.derive = [](const FieldMap& fields, const std::vector<std::string>& names,
                                         std::string_view notetype, int64_t ord, bool isCloze) {
                 CardText::Derived derived = CardText::derive(fields, names, notetype, ord, isCloze);
                 derived.answer = fields.at(names.back());
                 return derived;
             };
         },
         "  – a card written into a deck with a preset of its own is scheduled by it — skipped: ",
         "the words beside the picture are not what the tutor grades: "},
        {"aCellLeftUnescaped",
         [](CLI::ContentSubjects& subjects) {
             // The cell is passed through as it came, and both flags are ignored.
             subjects.csv.field = [](std::string_view cell, bool, bool) { return std::string(cell); };
         },
         "  ✓ an edited answer rejects a stale result",
         "a cell is not made into a field the way Anki makes one"},
        {"aRecapThatReadsDifferentlyFromHistory",
         [](CLI::ContentSubjects& subjects) {
             // Only the title is altered, by a suffix. The recap still gives the right answer, so
             // the row fails on the card's name alone.
             subjects.rows.recap = [](const TutorEngine::Result& result, ReviewRecorder& recorder) {
                 ReviewShown shown = ReviewShown::make(result, recorder);
                 shown.summary.title += " (recap)";
                 return shown;
             };
         },
         "  ✓ an empty deck's screen says so",
         "the recap and History should name the card by the question asked and give its answer: "},
    };
    // One snapshot serves all the cases because none of them edits the collection; what is broken
    // lives in the subjects. A case that did alter a file would also fail every case after it.
    const auto before = filesUnder(support);
    for (const Case& c : cases) {
        CLI::ContentSubjects subjects;
        c.breakOne(subjects);
        const Outcome outcome = run(subjects);
        ASSERT_TRUE(outcome.failure) << c.name;
        EXPECT_TRUE(outcome.failure->starts_with(c.failure)) << c.name << ": " << *outcome.failure;
        // The last line is compared by its beginning here, unlike the full comparison in the test
        // above, since several of the expected texts are cut before a part that varies.
        EXPECT_TRUE(outcome.lines.back().starts_with(c.lastLine)) << c.name << ": " << outcome.lines.back();
        EXPECT_EQ(filesUnder(support), before) << c.name;
        EXPECT_EQ(sandboxesLeft(), std::vector<std::string>{}) << c.name;
    }
}

TEST(TestPicture, IsARampOfTwentyBandsFromBlueAtTheBottomToPinkAtTheTop) {
    const auto picture = CLI::drawTestImage(640, 400);
    ASSERT_TRUE(picture);
    // Drawing twice must give identical bytes, so the picture cannot depend on a clock or on
    // chance.
    EXPECT_EQ(picture, CLI::drawTestImage(640, 400));
    // The size asked for equals the picture's own width. The two size checks confirm that nothing
    // was scaled, which the exact row numbers below depend on.
    const auto pixels = ImageCodec::pixels(*picture, 640);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->width, 640);
    ASSERT_EQ(pixels->height, 400);
    // Row 0 is the top, and each pixel takes three bytes: at(0, 399) starts at byte (399 * 640 +
    // 0) * 3 = 766080. The cast to unsigned matters where char is signed, as 204 would otherwise
    // read as -52.
    const auto at = [&](int x, int row) {
        const auto* p = reinterpret_cast<const unsigned char*>(pixels->rgb.data()) + (row * 640 + x) * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Red rises by 0.05 a band and is scaled by 255: band 19 gives 0.95 * 255 = 242.25, so 242.
    // Green and blue stay at 0.4 and 0.8, which are 102 and 204.
    EXPECT_EQ(at(0, 399), (std::vector<int>{0, 102, 204}));   // bottom band, red 0
    EXPECT_EQ(at(639, 0), (std::vector<int>{242, 102, 204})); // top band, red 0.95
    // Band 1 starts 20 rows up and is 21 rows tall; band 2 covers its top row.
    EXPECT_EQ(at(0, 399 - 20)[0], 13);
    // Row 359 lies 40 rows up, where bands 1 and 2 overlap. Band 2 wins with 0.1 * 255 = 25.5,
    // rounded to 26; had band 1 stayed on top, this would be 13.
    EXPECT_EQ(at(0, 399 - 40)[0], 26);
    // A width of zero gives no picture at all, rather than an empty one.
    EXPECT_EQ(CLI::drawTestImage(0, 10), std::nullopt);
}

} // namespace
} // namespace vellorin
