// Suggested import settings and column mappings.
#include "core/csv/CSVImportSettings.hpp"

#include "tests/core/csv/CSVImportSupport.hpp"

#include <gtest/gtest.h>

using namespace vellorin;
using namespace vellorin::csv_test;
using Columns = std::map<std::string, int>;

namespace {

// Checks the settings proposed for a file before the user changes anything: note type, deck, HTML,
// names row and column mapping. Each test passes short CSV text and a store to this helper, and
// some also pass a deck name to fall back on. Header lines in the text come first, and the
// contents of the rows or the store decide when a header is absent or unusable.
CSVImport::Settings suggest(std::string_view text, const Store& store, std::optional<std::string> deck = {}) {
    return CSVImport::Settings::suggested(file(text), store, deck);
}

} // namespace

TEST(ImportSettingsSuggested, NoteType) {
    const Store store = storeWith({});
    struct Case {
        const char* name;
        const char* text;
        int64_t expected;
    };
    // Without a usable header the first cell of each row votes, and half is enough for Cloze: two
    // of four gives 20, one of four gives 10. Deletions in later cells have no vote.
    const Case cases[] = {
        {"header_names_cloze_in_lower_case", "#notetype:cloze\nplain,words\n", 20},
        {"unknown_header_type_falls_to_vote", "#notetype:Other\n{{c1::a}},x\n{{c2::b}},y\n", 20},
        {"half_the_first_cells_hold_deletions",
         "A {{c1::cat}} sat,x\n{{c2::dog}},x\nplain,x\nwords,x\n", 20},
        {"one_of_four_is_basic", "A {{c1::cat}} sat,x\nplain,x\nmore,x\nwords,x\n", 10},
        {"deletions_in_other_columns_do_not_count", "a,{{c1::x}}\nb,{{c1::y}}\n", 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(suggest(c.text, store).notetypeID, c.expected) << c.name;

    // Alpha has the higher id but comes first by name, so the choice does not follow ids or map
    // order.
    const Store noBasic = storeWith({}, {{"30", {"Vocab", "", {"Word", "Meaning"}, {}}},
                                         {"31", {"Alpha", "", {"A"}, {}}}});
    EXPECT_EQ(suggest("a,b\n", noBasic).notetypeID, 31) << "first creatable by name";

    // With no note types at all the id stays 0 and no column is mapped.
    const CSVImport::Settings none = suggest("a,b\n", storeWith({}, {}));
    EXPECT_EQ(none.notetypeID, 0);
    EXPECT_TRUE(none.columns.empty());
}

TEST(ImportSettingsSuggested, Deck) {
    const Store withCards = storeWith({basicCard(5, 5, "a", "b", "Old"), basicCard(9, 9, "c", "d", "Newest"),
                                       [] {
                                           // The highest card id belongs to a deleted card, whose
                                           // deck must not be suggested.
                                           BundleCard gone = basicCard(12, 12, "e", "f", "Deleted");
                                           gone.deleted = true;
                                           return gone;
                                       }()});
    // The checks below walk down the fallbacks: a valid header, the deck passed in, the deck of
    // the newest live card, a declared deck, and last Default. A header ending in :: is not a deck
    // name and is passed over.
    EXPECT_EQ(suggest("#deck: A :: B \nx,y\n", withCards, "Sheet").deck, "A::B");
    EXPECT_EQ(suggest("#deck:A::\nx,y\n", withCards, "Sheet").deck, "Sheet");
    EXPECT_EQ(suggest("#deck:A::\nx,y\n", withCards).deck, "Newest");
    Store declared = storeWith({});
    declared.declaredDecks = {"Zeta", "Beta"};
    EXPECT_EQ(suggest("x,y\n", declared).deck, "Beta");
    EXPECT_EQ(suggest("x,y\n", storeWith({})).deck, "Default");
}

TEST(ImportSettingsSuggested, HTMLFirstRowAndFixedChoices) {
    const Store store = storeWith({});
    // The header overrides the tags in the rows. Without one, an entity or a tag in either case
    // turns HTML on, but a lone less-than sign does not.
    EXPECT_FALSE(suggest("#html:false\n<b>a</b>,<br>\n", store).html);
    EXPECT_TRUE(suggest("a,b\nc,x &amp; y\n", store).html);
    EXPECT_TRUE(suggest("a,b\nc,d<BR>e\n", store).html);
    EXPECT_FALSE(suggest("a,1 < 2\n", store).html);

    const CSVImport::Settings named = suggest("Front,Back\ncat,chat\n", store);
    EXPECT_TRUE(named.firstRowNames);
    EXPECT_TRUE(named.formatting);
    EXPECT_EQ(named.existing, CSVImport::Settings::Existing::skip);
    // The names are already given by the header line, so an identical first row is data.
    EXPECT_FALSE(suggest("#columns:Front,Back\nFront,Back\n", store).firstRowNames);
}

TEST(ImportSettingsColumns, ByNameAndPosition) {
    const Store store = storeWith({});
    struct Case {
        const char* name;
        const char* text;
        Columns expected;
    };
    // Names match whatever their case or padding, and the leftmost of two equal names wins. When
    // none match, fields take the free cells in order, skipping the deck's; a field with no cell
    // left is not mapped.
    const Case cases[] = {
        {"columns_line_by_name", "#columns: back ,Front\na,b\n", {{"Front", 1}, {"Back", 0}}},
        {"first_row_names", "Back,Front\na,b\n", {{"Front", 1}, {"Back", 0}}},
        {"deck_column_skipped", "#deck column:1\nd,a,b\n", {{"Front", 1}, {"Back", 2}}},
        {"unmatched_names_fall_back", "#columns:Question,Answer\na,b\n", {{"Front", 0}, {"Back", 1}}},
        {"one_column", "alpha\nbeta\n", {{"Front", 0}}},
        {"leftmost_of_two_names", "#columns:Front,Front,Back\na,b,c\n", {{"Front", 0}, {"Back", 2}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(suggest(c.text, store).columns, c.expected) << c.name;
}
