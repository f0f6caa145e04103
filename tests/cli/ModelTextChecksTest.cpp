/*
 * Runs CLI::modelTextChecks on one card of a generated collection and compares its output or
 * failure text. The fixture writes the collection into a sandbox and loads it back through the
 * store; run() then waits for the check to finish and returns its failure, or an empty string when
 * it passes. One test uses the check's own repairs, the other swaps in a faulty one at a time to
 * prove that the check names it.
 */
#include "cli/CLI.hpp"
#include "cli/selftest/ModelTextChecks.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/base/Files.hpp"
#include "core/base/ModelText.hpp"
#include "core/store/Store.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "live/client/Await.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <sstream>

namespace vellorin {
namespace {

struct ModelTextChecks : ::testing::Test {
    static void SetUpTestSuite() {
        // Qt keeps referring to argc and argv for as long as the application lives, hence the
        // statics. A process may hold one application, so an existing one is reused.
        static int argc = 1;
        static char name[] = "cli_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    ModelTextChecks() {
        SyntheticCollection collection;
        collection.cardCount = 20;
        // The bundle has to be on disk before the load on the next line, which takes its first
        // card from it.
        writeFileAtomically(home.support / "data" / "bundle.json", collection.bundleJson());
        card = Store::load(*home.sync).cards.front();
    }
    std::string run(CLI::TextRepair clean = {}, CLI::TextRepair words = {}) {
        try {
            blockingWait(CLI::modelTextChecks(out, sandbox.folder() / "model-text", card, *home.sync, clean, words));
        } catch (const CLI::TestFailure& failure) {
            return failure.failure;
        }
        return "";
    }
    SelfTest::Sandbox sandbox{"modeltext", "Model"};
    // Must stay declared after `sandbox`: members are initialised in order of declaration, and
    // this reference comes from the sandbox.
    SelfTest::Home& home = sandbox.enter("support");
    BundleCard card;
    std::ostringstream out;
};

TEST_F(ModelTextChecks, TheModelsTextTravelsAsItWasMeant) {
    EXPECT_EQ(run(), "");
    EXPECT_EQ(out.str(),
              "  ✓ a model's control character is the no-break space it meant before ? ! : ; » and after «, and nothing "
              "anywhere else; tab and newline stay\n"
              "  ✓ a rephrasing stored with a NUL is asked and spoken as the model meant it\n"
              "  ✓ History shows it, finds it and exports it as meant; the log and the stored line are untouched\n"
              "  ✓ a model's Markdown is read as words — *titles*, **bold**, _italics_ — and 5 * 3 * 2, snake_case and a "
              "_____ blank stay\n"
              "  ✓ a rephrasing stored with Markdown is asked, drawn and spoken as words\n"
              "  ✓ History shows it, finds it and exports it as words; the log and the stored line are untouched\n"
              "  ✓ the teacher's verdict is drawn and spoken as words too\n");
}

TEST_F(ModelTextChecks, ARepairThatDropsEveryControlOrKeepsTheStarsIsNamed) {
    auto dropsAll = [](std::string_view text) {
        std::string kept;
        for (char c : text) {
            // The cast matters: where char is signed, the bytes of «é» are negative and would be
            // dropped with the controls. A NUL is dropped instead of becoming a no-break space, so
            // «matériels», NUL, «?» comes out as «matériels?».
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') kept += c;
        }
        return kept;
    };
    const std::string dropped = run(dropsAll);
    EXPECT_TRUE(dropped.starts_with("\"Comment s’appelle")) << dropped;
    EXPECT_NE(dropped.find("\\u0000?\" should read "), std::string::npos) << dropped;
    EXPECT_NE(dropped.find("matériels?\""), std::string::npos) << dropped;

    // Repairs control characters but leaves Markdown alone. It goes in the second place, with the
    // first left at its default, so the control character cases pass and the stars are what fails.
    auto keepsStars = [](std::string_view text) { return ModelText::clean(text); };
    EXPECT_EQ(run({}, keepsStars),
              "\"Qui a adapté la sémiologie au graphisme d'information dans *Sémiologie graphique*, paru en 1967 ?\" "
              "should read \"Qui a adapté la sémiologie au graphisme d'information dans Sémiologie graphique, paru en "
              "1967 ?\", not \"Qui a adapté la sémiologie au graphisme d'information dans *Sémiologie graphique*, paru "
              "en 1967 ?\"");
}

} // namespace
} // namespace vellorin
