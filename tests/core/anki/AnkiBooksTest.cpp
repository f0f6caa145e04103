// The decks and new-card positions of an Anki file being patched, in both of
// Anki's layouts: a legacy file built here and a modern one made by Anki.
#include "core/anki/AnkiBooks.hpp"
#include "core/anki/AnkiExport.hpp"
#include "core/anki/AnkiExportScratch.hpp"
#include "core/base/Files.hpp"
#include "tests/core/content/RenderStoreSupport.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <set>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

constexpr int64_t seconds = 1'790'000'000;
const fs::path modernFixture = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki" / "ankidroid_schema16.anki2";

struct Layout {
    const char* name;
    std::string existingDeck; // a deck the file has, asked for in lower case
};

// The working copy of one layout in `folder`; none when the modern fixture is absent.
std::optional<fs::path> workingCopy(const Layout& layout, const fs::path& folder) {
    const fs::path file = folder / "collection.anki2";
    if (std::string(layout.name) == "modern") {
        if (!fs::exists(modernFixture)) return std::nullopt;
        fs::copy_file(modernFixture, file);
        return file;
    }
    BundleCard card = render_testing::cardIn("Physics", "q", "a", 1);
    card.notetype_id = 5;
    card.notetype = "Basic";
    card.ord = 0;
    card.fields = {{"Front", "q"}, {"Back", "a"}};
    Store store = render_testing::storeWith(
        {card}, {{"5", {"Basic", "", {"Front", "Back"}, {{0, "Card 1", "{{Front}}", "{{FrontSide}}<hr>{{Back}}"}}}}});
    AnkiExport::Report ignored;
    // Built at the same second as the books below, so their first ids are taken already.
    AnkiExportScratch::build(AnkiExport::Plan(std::move(store), {}, {}, double(seconds)), file, ignored);
    return file;
}

const std::vector<Layout> layouts{{"legacy", "physics"}, {"modern", "thisisschema16"}};

TEST(AnkiBooks, DecksAreFoundWhateverTheirCaseAndMadeWithTheirParents) {
    for (const Layout& layout : layouts) {
        TemporaryFolder folder;
        const auto file = workingCopy(layout, folder.path());
        if (!file) {
            std::cout << "no Anki fixtures at " << modernFixture << ": modern layout skipped\n";
            continue;
        }
        ExportDatabase db(*file, false);
        db.script("BEGIN IMMEDIATE");
        int64_t optics = 0, c = 0;
        {
            AnkiBooks books(db, seconds, {});
            EXPECT_EQ(books.modern, std::string(layout.name) == "modern") << layout.name;
            const std::set<int64_t> before(books.taken.begin(), books.taken.end());

            optics = books.deck(layout.existingDeck + "::optics");
            EXPECT_EQ(books.created, 1) << layout.name; // the parent is found whatever its case
            EXPECT_FALSE(before.contains(optics)) << layout.name;
            EXPECT_EQ(books.deck(layout.existingDeck + "::OPTICS"), optics) << layout.name;
            EXPECT_EQ(books.created, 1) << layout.name;

            c = books.deck("A::B::C");
            EXPECT_EQ(books.created, 4) << layout.name;
            const int64_t a = books.deck("a"), b = books.deck("a::b");
            EXPECT_EQ(b, a + 1) << layout.name;
            EXPECT_EQ(c, b + 1) << layout.name;
            EXPECT_GE(a, seconds * 1000) << layout.name;
            std::vector<std::string> names = books.names({a, b, c});
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"A", "A::B", "A::B::C"})) << layout.name;

            // A removed deck asked for again is made anew under a fresh id.
            books.removeDeck(optics);
            const int64_t again = books.deck(layout.existingDeck + "::optics");
            EXPECT_NE(again, optics) << layout.name;
            EXPECT_EQ(books.created, 5) << layout.name;
            optics = again;
            books.flush();
        }
        db.script("COMMIT");

        // What was made is in the file: another reading finds it and makes nothing.
        AnkiBooks reread(db, seconds + 1, {});
        EXPECT_EQ(reread.deck("a::b::c"), c) << layout.name;
        EXPECT_EQ(reread.deck(layout.existingDeck + "::optics"), optics) << layout.name;
        EXPECT_EQ(reread.created, 0) << layout.name;
    }
}

TEST(AnkiBooks, NextPositionIsPastEveryNewCardAndTheStoredCounter) {
    struct Case {
        const char* name;
        std::optional<int64_t> counter; // none: no stored counter
        std::vector<int64_t> newDues;
        int64_t expected;
    };
    const std::vector<Case> cases{
        {"emptyFile", std::nullopt, {}, 1},
        {"cardsPastTheCounter", 50, {3, 80}, 81},
        {"counterPastTheCards", 200, {80}, 200},
        {"hugeDuesIgnored", std::nullopt, {5, 2'000'000'000, 2'100'000'000}, 6},
    };
    for (const Layout& layout : layouts) {
        TemporaryFolder folder;
        const auto file = workingCopy(layout, folder.path());
        if (!file) continue;
        ExportDatabase db(*file, false);
        for (const Case& c : cases) {
            db.run("DELETE FROM cards");
            int64_t id = 100;
            for (int64_t due : c.newDues)
                db.run("INSERT INTO cards (id,nid,did,ord,mod,usn,type,queue,due,ivl,factor,reps,lapses,left,odue,"
                       "odid,flags,data) VALUES (?,1,1,0,0,0,0,0,?,0,0,0,0,0,0,0,0,'')",
                       {id++, due});
            AnkiBooks books(db, seconds, {});
            books.legacyConf.erase("nextPos");
            if (books.modern) db.run("DELETE FROM config WHERE key='nextPos'");
            if (c.counter) books.setNextPosition(*c.counter);
            EXPECT_EQ(books.nextPosition(), c.expected) << layout.name << " " << c.name;
        }
    }

    // A modern counter that is not a decimal integer counts as 0.
    TemporaryFolder folder;
    const auto file = workingCopy(layouts[1], folder.path());
    if (!file) GTEST_SKIP() << "no Anki fixtures at " << modernFixture;
    ExportDatabase db(*file, false);
    db.run("INSERT INTO cards (id,nid,did,ord,mod,usn,type,queue,due,ivl,factor,reps,lapses,left,odue,odid,flags,data) "
           "VALUES (7,1,1,0,0,0,0,0,9,0,0,0,0,0,0,0,0,'')",
           {});
    for (const char* stored : {"abc", ""}) {
        db.run("INSERT OR REPLACE INTO config (KEY, usn, mtime_secs, val) VALUES ('nextPos', -1, 0, ?)",
               {ExportDatabase::Value::Blob(stored, stored + std::strlen(stored))});
        AnkiBooks books(db, seconds, {});
        EXPECT_EQ(books.nextPosition(), 10) << '"' << stored << '"';
    }
}

} // namespace
} // namespace vellorin
