#include "cli/CardsCLI.hpp"

#include "core/anki/CollectionSetup.hpp"
#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "core/csv/AnkiDeckImport.hpp"
#include "core/csv/CSVFile.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"
#include "tests/core/anki/PackageBuilder.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vellorin::CardsCLI {
namespace {

TEST(CardsOptions, ValuesFlagsAndWords) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> words;
        std::set<std::string> flags;
        std::map<std::string, std::vector<std::string>> values;
    };
    const Case cases[] = {
        {"last value wins", {"--deck", "A", "--deck", "B"}, {}, {}, {{"deck", {"A", "B"}}}},
        {"a value-less flag never takes the file", {"--dry-run", "cards.csv"}, {"cards.csv"}, {"dry-run"}, {}},
        {"every value-less flag",
         {"--force", "a", "--include-deleted", "b", "--every-deck", "c", "--notes", "d", "--csv", "e", "--html", "f",
          "--no-html", "g", "--header", "h", "--no-header", "i", "--no-formatting", "j", "--update", "k"},
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"},
         {"force", "include-deleted", "every-deck", "notes", "csv", "html", "no-html", "header", "no-header",
          "no-formatting", "update"},
         {}},
        {"a negative number is a value", {"--limit", "-5"}, {}, {}, {{"limit", {"-5"}}}},
        {"an option before another is a flag", {"--limit", "--include-deleted"}, {}, {"limit", "include-deleted"}, {}},
        {"a lone dash is a word", {"-", "--source", "me"}, {"-"}, {}, {{"source", {"me"}}}},
    };
    for (const Case& c : cases) {
        Options options(c.args);
        EXPECT_EQ(options.words, c.words) << c.name;
        EXPECT_EQ(options.flags, c.flags) << c.name;
        EXPECT_EQ(options.values, c.values) << c.name;
    }
    EXPECT_EQ(Options({"--deck", "A", "--deck", "B"}).string("deck"), "B");
    EXPECT_EQ(Options({"--limit", "+7"}).integer("limit"), 7);
    for (const char* unreadable : {"abc", "99999999999999999999", "1e5", "", "5.0"})
        EXPECT_THROW(Options({"--limit", unreadable}).integer("limit"), CardsError) << unreadable;
    EXPECT_FALSE(Options({"--limit"}).integer("limit"));
}

// A mistyped option is refused before anything is read or written, naming it.
TEST(CardsOptions, UnknownOptionsAreRefused) {
    TemporaryFolder scratch; // no collection in it: a word that got past its options fails on that
    testing::TestSandbox sandbox({{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}});
    struct Case {
        std::vector<std::string> args;
        const char* error; // empty: not refused for its options
    };
    const Case cases[] = {
        {{"add", "--deck", "D", "--front", "Q", "--bak", "A"}, "`cards add` has no option --bak"},
        {{"list", "--dek", "D"}, "`cards list` has no option --dek"},
        {{"decks", "--force"}, "`cards decks` has no option --force"},
        {{"import", "x.csv", "--deck", "D", "--colum", "Front=1"}, "`cards import` has no option --colum"},
        {{"deck-options", "D", "--new-per-da", "5"}, "`cards deck-options` has no option --new-per-da"},
        {{"add", "--deck", "D", "--field", "Front=Q", "--image", "Back=/x.jpg", "--source", "me",
          "--dry-run"},
         ""},
        // An edit keeps the note's type: one asked for would be left unchanged as if done.
        {{"edit", "1", "--type", "Cloze", "--text", "{{c1::a}}"}, "`cards edit` has no option --type"},
        {{"add", "--deck", "D", "--type", "Cloze", "--text", "{{c1::a}}"}, ""},
        {{"deck-options", "--deck", "D", "--new-per-day", "5"}, ""},
        // Read as not given, a limit without its number listed every card.
        {{"list", "--limit"}, "--limit needs a value after it"},
        {{"list", "--deck", "--limit", "3"}, "--deck needs a value after it"},
        {{"list", "--include-deleted", "--limit", "3"}, ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::istringstream in;
        EXPECT_EQ(run(c.args, out, in), 1) << c.args.front();
        if (*c.error)
            EXPECT_NE(out.str().find(c.error), std::string::npos) << out.str();
        else {
            EXPECT_EQ(out.str().find("has no option"), std::string::npos) << out.str();
            EXPECT_EQ(out.str().find("needs a value"), std::string::npos) << out.str();
        }
    }
}

TEST(CardsOptions, FieldsFromTheOptions) {
    NotetypeMeta basic{"Basic", "", {"Front", "Back"}, {}};
    auto fields = Options({"--field", "Front=X", "--front", "Q", "--field", "==Back=a=b"}).fields(&basic, true);
    EXPECT_EQ(fields, (FieldMap{{"Front", "Q"}, {"Back", "a=b"}}));
    EXPECT_EQ(Options({"--text", "T", "--front", "F"}).fields(&basic, true).at("Front"), "T");
    try {
        Options({"--field", "Nope=1"}).fields(&basic, true);
        FAIL();
    } catch (const CardsError& error) {
        EXPECT_STREQ(error.what(), "no field \"Nope\" — this notetype has [\"Front\", \"Back\"]");
    }
    try {
        Options({"--field", "Front="}).fields(&basic, true);
        FAIL();
    } catch (const CardsError& error) {
        EXPECT_STREQ(error.what(), "--field expects Name=Value, got \"Front=\"");
    }
    EXPECT_EQ(Options({"--image", "Back=/p.jpg", "--image", "broken"}).images().size(), 1u);
}

TEST(CardsHelp, SixtyFourLines) {
    std::string help = helpText();
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 63);
    EXPECT_NE(help.back(), '\n');
}

// Which of two contrary flags wins, and a column given by hand outliving the
// mapping suggested again for a new separator.
TEST(CardsImportFile, OptionsOverTheSuggestedSettings) {
    TemporaryFolder scratch;
    testing::TestSandbox sandbox({{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}});
    CollectionSetup::startEmpty(Config::supportDirectory());
    const CSVFile file("#deck:Pays\nFront;Back\nPérou;*Lima*\n", "pays.csv");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        nlohmann::json readAs; // the keys that must hold these values
    };
    const Case cases[] = {
        {"as suggested", {}, {{"separator", "semicolon"}, {"html", false}, {"first_row_names_columns", true},
                              {"if_exists", "skip"}, {"deck", "Pays"}, {"formatting", true}}},
        {"--header wins over --no-header", {"--no-header", "--header"}, {{"first_row_names_columns", true}}},
        {"--no-header", {"--no-header"}, {{"first_row_names_columns", false}}},
        {"--no-html wins over --html", {"--html", "--no-html"}, {{"html", false}}},
        {"--html", {"--html"}, {{"html", true}}},
        {"--force wins over --update", {"--update", "--force"}, {{"if_exists", "add"}}},
        {"--update", {"--update"}, {{"if_exists", "update"}}},
        {"--no-formatting", {"--no-formatting"}, {{"formatting", false}}},
        {"--deck over the file's", {"--deck", "Autre"}, {{"deck", "Autre"}}},
        {"a column by hand outlives a new suggestion",
         {"--separator", "comma", "--column", "Back=2", "--column", "Front=0"}, {{"columns", {{"Back", 2}}}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--dry-run");
        const auto answer = importCSVFile(file, std::nullopt, Options(args), [] {
            ADD_FAILURE() << "a dry run pushed";
            return std::string();
        });
        for (const auto& [key, value] : c.readAs.items())
            EXPECT_EQ(answer["read_as"][key], value) << c.name << ": " << key;
        EXPECT_EQ(answer["sync"], "skipped (dry run)") << c.name;
    }
}

// Cells the mapping takes nowhere are counted by row, so nothing goes missing unsaid.
TEST(CardsImportFile, RowsWiderThanTheMappingAreCounted) {
    TemporaryFolder scratch;
    testing::TestSandbox sandbox({{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}});
    CollectionSetup::startEmpty(Config::supportDirectory());
    const CSVFile file("#deck:Pays\nPérou;Lima;Amérique\nChili;Santiago\nCuba;La Havane; \nJapon;Tokyo;Asie;île\n", "p.csv");
    struct Case {
        std::vector<std::string> args;
        int64_t cut;
    };
    for (const Case& c : {Case{{}, 2}, Case{{"--column", "Front=1", "--column", "Back=0"}, 4}}) {
        std::vector<std::string> args = c.args;
        args.push_back("--dry-run");
        const auto answer = importCSVFile(file, std::nullopt, Options(args), [] { return std::string(); });
        EXPECT_EQ(answer["rows_with_cells_left_out"], c.cut) << answer["read_as"].dump();
    }
}

// Files made by other programs: each is read as what it is, or refused with what to do.
TEST(CardsImportFile, FilesFromOtherPrograms) {
    TemporaryFolder scratch;
    testing::TestSandbox sandbox({{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}});
    CollectionSetup::startEmpty(Config::supportDirectory());
    const auto import = [&](const std::string& name, const std::string& bytes, std::vector<std::string> more,
                            int exit) {
        writeFileAtomically(scratch.path() / name, bytes);
        std::vector<std::string> args = {"import", (scratch.path() / name).string()};
        args.insert(args.end(), more.begin(), more.end());
        std::ostringstream out;
        std::istringstream in;
        EXPECT_EQ(run(args, out, in), exit) << name << ": " << out.str();
        return out.str();
    };
    struct Refused {
        const char* name;
        std::string bytes;
        const char* error;
    };
    for (const Refused& c : {
             Refused{"names.csv", "Front,Back\n", "names.csv has no cards in it"},
             Refused{"empty.csv", "", "empty.csv has no cards in it"},
             Refused{"book.xlsx", "anything", "book.xlsx is a spreadsheet"},
             Refused{"book.ods", "PK\x03\x04mimetypeapplication/vnd.oasis.opendocument.spreadsheet",
                     "book.ods is a spreadsheet"},
             Refused{"renamed.txt", "PK\x03\x04\x14\x06[Content_Types].xml xl/workbook.xml",
                     "renamed.txt is a spreadsheet"},
         }) {
        const std::string out = import(c.name, c.bytes, {"--deck", "D"}, 1);
        EXPECT_NE(out.find(c.error), std::string::npos) << out;
    }

    // Question-and-answer lines are notes, not colon-separated cells "Q" and "A".
    const auto qa = nlohmann::json::parse(
        import("capitals.txt", "Q: Capital of France\nA: Paris\n\nQ: Capital of Peru\nA: Lima\n", {"--deck", "D"}, 0));
    ASSERT_EQ(qa["results"].size(), 2u) << qa.dump();
    EXPECT_EQ(qa["results"][0]["question"], "Capital of France");
    EXPECT_EQ(qa["read_as"]["separator"], "tab");

    // A text export of notes: its rows go to their own decks and types, and its note ids and tags are named
    // as left out.
    const auto exported = nlohmann::json::parse(import(
        "export.txt",
        "#separator:tab\n#html:false\n#guid column:1\n#notetype column:2\n#deck column:3\n#tags column:6\n"
        "g1\tBasic\tGéo\tPérou\tLima\tamérique\ng2\tBasic\tGéo::Asie\tJapon\tTokyo\tasie\n",
        {"--deck", "Asked", "--dry-run"}, 0));
    const auto& readAs = exported["read_as"];
    EXPECT_EQ(readAs["decks"], nlohmann::json({"Géo", "Géo::Asie"})) << readAs.dump();
    EXPECT_EQ(readAs["deck"], nullptr);
    EXPECT_EQ(readAs["type"], "Basic");
    EXPECT_EQ(readAs["columns"], nlohmann::json({{"Front", 4}, {"Back", 5}}));
    EXPECT_EQ(readAs["columns_left_out"],
              nlohmann::json::parse(R"([{"column":1,"holds":"note ids"},{"column":6,"holds":"tags"}])"));
    EXPECT_EQ(readAs["columns_of_the_file"], nlohmann::json({{"deck", 3}, {"type", 2}}));
}

// An empty collection of its own, and `cards` commands run on it that must succeed.
struct EmptyCollection {
    EmptyCollection() : sandbox({{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}}) {
        CollectionSetup::startEmpty(Config::supportDirectory());
    }
    static nlohmann::json cards(std::vector<std::string> args) {
        std::ostringstream out;
        std::istringstream in;
        EXPECT_EQ(run(args, out, in), 0) << out.str();
        return nlohmann::json::parse(out.str());
    }
    TemporaryFolder scratch;
    testing::TestSandbox sandbox;
};

// A renamed deck keeps its limits and walk setting, and its sub-decks theirs: the old name's
// "delete" line drops them. A deck merged into keeps its own.
TEST(CardsDeckRename, TheDecksSettingsGoToTheNewName) {
    EmptyCollection collection;
    const auto cards = EmptyCollection::cards;
    cards({"deck-new", "Langues::Verbes"});
    cards({"deck-new", "Cible"});
    cards({"deck-options", "Langues", "--new-per-day", "7", "--walk-new", "on"});
    cards({"deck-options", "Langues::Verbes", "--reviews-per-day", "50"});
    cards({"deck-options", "Cible", "--new-per-day", "3"});

    cards({"deck-rename", "Langues", "Idiomas"});
    Store store = Store::load(SyncManager::shared());
    EXPECT_EQ(store.deckLimits("Idiomas").newPerDay, 7);
    EXPECT_TRUE(store.introducesNewOnWalk("Idiomas"));
    EXPECT_EQ(store.deckLimits("Idiomas::Verbes").reviewsPerDay, 50);
    EXPECT_FALSE(store.deckOverrides.contains("Langues"));

    cards({"deck-rename", "Idiomas", "Cible"});
    store = Store::load(SyncManager::shared());
    EXPECT_EQ(store.deckLimits("Cible").newPerDay, 3);
    EXPECT_FALSE(store.introducesNewOnWalk("Cible"));
    EXPECT_EQ(store.deckLimits("Cible::Verbes").reviewsPerDay, 50);
}

// A sub-deck shows in the deck list under its top-level deck, whose option the walk setting is.
TEST(CardsDecks, ASubDeckNamesItsTopLevelDeck) {
    EmptyCollection collection;
    const auto cards = EmptyCollection::cards;
    const struct {
        const char* deck;
        const char* top;
    } cases[] = {{"Langues::Espagnol::Verbes", "Langues"}, {"Solo", "Solo"}, {"A:B::C", "A:B"}};
    for (const auto& c : cases) {
        EXPECT_EQ(cards({"deck-new", c.deck})["shows_in_deck_list_as"], c.top) << c.deck;
        std::ostringstream out;
        std::istringstream in;
        const int status = run({"deck-options", c.deck, "--walk-new", "on"}, out, in);
        if (std::string(c.deck) == c.top) {
            EXPECT_EQ(status, 0) << out.str();
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(nlohmann::json::parse(out.str())["error"],
                      std::string("--walk-new is a top-level deck's option: set it on \"") + c.top + "\"");
        }
    }
}

// A deck given in another Unicode form of its name (an accent typed as a combining mark) is the
// same deck to every count and limit, and so to `list`; a name that only begins like it is not.
TEST(CardsList, TheDeckMatchesInAnyCanonicalFormOfItsName) {
    EmptyCollection collection;
    const auto cards = EmptyCollection::cards;
    cards({"add", "--deck", "Fran\u00e7ais", "--front", "chat", "--back", "cat"});
    cards({"add", "--deck", "Fran\u00e7ais::Verbes", "--front", "aller", "--back", "to go"});
    cards({"add", "--deck", "Fran\u00e7aise", "--front", "chien", "--back", "dog"});
    const struct {
        const char* deck;
        int64_t total;
    } cases[] = {
        {"Fran\u00e7ais", 2},
        {"Franc\u0327ais", 2},
        {"Franc\u0327ais::Verbes", 1},
        {"Franc", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cards({"list", "--deck", c.deck})["total"], c.total) << c.deck;
}

// What is not a batch is refused with the command's error, a number no double holds included.
TEST(CardsBatch, TextsThatAreNoBatchAreRefused) {
    for (const char* text : {"[1e999]", R"([{"front":"a","back":-1e400}])", "[", R"({"front":"a"})", "3"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseBatch(text), CardsError);
    }
    const ParsedBatch batch = parseBatch(R"({"cards":[{"front":"a"},{"front":"b"}]})");
    EXPECT_EQ(batch.items.size(), 2u);
    EXPECT_TRUE(batch.tooDeep.empty());
}

// A batch is written whole at its end; a card that repeats one added earlier in the same batch
// is still answered as a duplicate of that card, and a cloze note among many gets ids of its own.
TEST(CardsBatch, RepeatsInsideABatchAreFoundAndEveryIdIsNew) {
    EmptyCollection collection;
    const auto cards = EmptyCollection::cards;
    cards({"add", "--deck", "D", "--front", "already here", "--back", "x"});
    const std::filesystem::path file = collection.scratch.path() / "batch.json";
    writeFileAtomically(file, R"([{"deck":"D","front":"one","back":"1"},
        {"deck":"D","front":"Already here","back":"y"},
        {"deck":"D","type":"Cloze","text":"{{c1::two}} and {{c2::three}}"},
        {"deck":"D","front":"  ONE ","back":"again"},
        {"deck":"D","front":"four","back":"4"}])");
    const auto answer = cards({"import", file.string()});
    EXPECT_EQ(answer["added"], 3);
    EXPECT_EQ(answer["skipped"], 2);
    const auto& results = answer["results"];
    EXPECT_EQ(results[1]["status"], "duplicate");
    EXPECT_EQ(results[1]["matches"][0]["question"], "already here");
    EXPECT_EQ(results[3]["status"], "duplicate");
    ASSERT_EQ(results[3]["matches"].size(), 1u);
    EXPECT_EQ(results[3]["matches"][0]["card_id"], results[0]["card_ids"][0]);

    const Store store = Store::load(SyncManager::shared());
    std::set<int64_t> ids, notes;
    for (const BundleCard& card : store.cards) {
        ids.insert(card.cid);
        notes.insert(card.nid);
    }
    EXPECT_EQ(ids.size(), 5u); // the first card, "one", the two blanks and "four"
    EXPECT_EQ(notes.size(), 4u);
    for (int64_t note : notes) EXPECT_FALSE(ids.contains(note)) << note;
    EXPECT_EQ(cards({"list", "--deck", "D"})["total"], 5);
}

// A control character no field can hold is refused, by field and character, whichever way the
// text comes: an option of `add` or `edit`, an item of a batch (the others still go in).
TEST(CardsFields, ControlCharactersAreRefusedWithTheirReason) {
    EmptyCollection collection;
    const auto attempt = [](std::vector<std::string> args, const std::string& input = {}) {
        std::ostringstream out;
        std::istringstream in(input);
        const int status = run(args, out, in);
        return std::pair{status, nlohmann::json::parse(out.str())};
    };
    const auto [added, refused] = attempt({"add", "--deck", "D", "--front", "un\x1f" "deux", "--back", "b"});
    EXPECT_NE(added, 0);
    EXPECT_EQ(refused["error"], "Front holds the control character U+001F, which a field cannot hold (tab and line "
                                "feed can be used); take it out");

    const auto [batched, answer] =
        attempt({"import", "-"}, R"([{"deck":"D","front":"a\u0000b","back":"c"},{"deck":"D","front":"ok","back":"tab\tline\nfeed"}])");
    EXPECT_EQ(batched, 0) << answer.dump();
    ASSERT_EQ(answer["results"].size(), 2u);
    EXPECT_EQ(answer["results"][0]["status"], "error");
    EXPECT_NE(answer["results"][0]["error"].get<std::string>().find("U+0000"), std::string::npos);
    EXPECT_EQ(answer["results"][1]["status"], "added");
    const auto& madeID = answer["results"][1]["card_ids"][0];
    const std::string id = madeID.is_string() ? madeID.get<std::string>() : madeID.dump();

    const auto [edited, editAnswer] = attempt({"edit", id, "--back", "x\x07y"});
    EXPECT_NE(edited, 0);
    EXPECT_NE(editAnswer["error"].get<std::string>().find("Back holds the control character U+0007"), std::string::npos)
        << editAnswer.dump();
    Store store = Store::load(SyncManager::shared());
    ASSERT_EQ(store.cards.size(), 1u);
    EXPECT_EQ(store.cards[0].fields.at("Back"), "tab\tline\nfeed");

    // A file's controls are read as spaces, and the answer says how many.
    const CSVFile file(std::string("#deck:D\nun\x1f" "deux;trois\0\n", 22), "f.csv");
    const auto imported = importCSVFile(file, std::nullopt, Options({}), [] { return std::string(); });
    EXPECT_EQ(imported["file"]["control_characters_replaced"], 2);
    EXPECT_EQ(Store::load(SyncManager::shared()).cards.size(), 2u);
}

// A question that is only a sound is the same question when its package comes again: the
// second import finds it and copies nothing; a sound that differs is another question.
TEST(CardsImportFile, MediaOnlyQuestionOfAPackageImportsOnce) {
    TemporaryFolder scratch;
    testing::TestSandbox sandbox({{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}});
    CollectionSetup::startEmpty(Config::supportDirectory());
    auto package = [&](const char* name, const std::string& sound) {
        test::AnkiCollection collection = test::sampleCollection();
        const test::AnkiCard& first = collection.cards.front();
        collection.notes = {{first.noteId, 1700000000001, {"[sound:foo.wav]", ""}, ""}};
        collection.cards = {{first.id, first.noteId, first.deckId}};
        collection.reviews = {};
        const std::filesystem::path file = scratch.path() / name;
        test::writePackage(file, collection, test::PackageLayout::anki2, {{"foo.wav", sound}});
        return file;
    };
    auto import = [](const std::filesystem::path& file) {
        const AnkiDeckImport::LoadedPackage loaded = AnkiDeckImport::read(file, std::string("Sons"));
        const auto answer = importCSVFile(loaded.csv, loaded.mediaDir, Options({}), [] { return std::string(); });
        loaded.cleanup();
        return answer;
    };
    auto counts = [] {
        const Store store = Store::load(SyncManager::shared());
        std::size_t files = 0;
        std::error_code missing;
        for (std::filesystem::directory_iterator entry(store.userMediaDir(), missing), end; !missing && entry != end;
             entry.increment(missing))
            ++files;
        return std::pair<std::size_t, std::size_t>(store.cards.size(), files);
    };
    const auto once = package("sounds.apkg", "abc\n");
    import(once);
    EXPECT_EQ(counts(), (std::pair<std::size_t, std::size_t>(1, 1)));
    const auto again = import(once);
    EXPECT_EQ(counts(), (std::pair<std::size_t, std::size_t>(1, 1))) << again.dump();
    import(package("other.apkg", "xyz\n"));
    EXPECT_EQ(counts(), (std::pair<std::size_t, std::size_t>(2, 2)));
}

} // namespace
} // namespace vellorin::CardsCLI
