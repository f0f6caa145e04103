// The content self-test's family of the card-file importer, driven through
// the add-cards sheet's session over the sandbox collection.
#include "cli/selftest/CSVImportChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/CardText.hpp"
#include "core/content/DuplicateIndex.hpp"
#include "core/csv/CSVFile.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/csv/CSVImportSettings.hpp"
#include "core/csv/CSVImportWritten.hpp"
#include "core/csv/InlineMarkup.hpp"
#include "live/cards/CSVImportSession.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <memory>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vellorin::CLI {

namespace {

using namespace ContentRows;
using Outcome = CSVImport::Plan::Outcome;
using Cells = std::vector<std::vector<std::string>>;
using ChangeSettings = std::function<void(CSVImport::Settings&)>;

constexpr const char* jurist = "Gratien";

// Gives failure messages a readable form of an outcome, with just the data that its kind carries:
// update prints a list of card ids, exists a single id, and repeats the file line it repeats.
std::string outcomeText(const Outcome& outcome) {
    switch (outcome.kind) {
    case Outcome::Kind::update: return fmt::format("update({})", outcome.cardIDs);
    case Outcome::Kind::unchanged: return fmt::format("unchanged({})", outcome.cardID);
    case Outcome::Kind::exists: return fmt::format("exists({})", outcome.cardID);
    case Outcome::Kind::repeats: return fmt::format("repeats(line: {})", outcome.line);
    case Outcome::Kind::problem: return fmt::format("problem({:?})", outcome.problem);
    case Outcome::Kind::add: return "add";
    }
    // Reached when kind holds a value that none of the cases names. It also gives the function a
    // return value on that path.
    return "?";
}

// Collects the outcomes in file order, so a check can compare them with an expected vector in one
// step. A missing, extra or reordered row then fails as surely as a wrong outcome.
std::vector<Outcome> outcomesOf(const CSVImport::Plan& plan) {
    std::vector<Outcome> outcomes;
    for (const auto& row : plan.rows) outcomes.push_back(row.outcome);
    return outcomes;
}

std::string outcomesText(const CSVImport::Plan& plan) {
    std::vector<std::string> texts;
    for (const auto& row : plan.rows) texts.push_back(outcomeText(row.outcome));
    return fmt::format("[{}]", fmt::join(texts, ", "));
}

// Absent values print as nil, which keeps them apart from a value that is present but empty,
// printed as "". Column numbers print as they are held, counted from zero: "#tags column:3" shows
// as tagsColumn: 2.
std::string headerText(const CSVFile::Header& header) {
    const auto optional = [](const auto& value) { return value ? fmt::format("{}", *value) : std::string("nil"); };
    // Strings need their own helper because {:?} quotes and escapes them. A tab inside the columns
    // line then shows as \t in the message and not as blank space.
    const auto quoted = [](const std::optional<std::string>& value) {
        return value ? fmt::format("{:?}", *value) : std::string("nil");
    };
    return fmt::format("Header(separator: {}, html: {}, columns: {}, notetype: {}, deck: {}, deckColumn: {}, "
                       "notetypeColumn: {}, tagsColumn: {}, guidColumn: {})",
                       header.separator ? std::string(CSVFile::rawValue(*header.separator)) : "nil",
                       optional(header.html), quoted(header.columns), quoted(header.notetype), quoted(header.deck),
                       optional(header.deckColumn), optional(header.notetypeColumn), optional(header.tagsColumn),
                       optional(header.guidColumn));
}

std::string settingsText(const CSVImport::Settings& settings) {
    return fmt::format("Settings(separator: {}, html: {}, formatting: {}, firstRowNames: {}, deck: {:?}, "
                       "notetypeID: {}, columns: {}, existing: {})",
                       CSVFile::rawValue(settings.separator), settings.html, settings.formatting,
                       settings.firstRowNames, settings.deck, settings.notetypeID, settings.columns,
                       CSVImport::Settings::rawValue(settings.existing));
}

// Wraps a text as one quoted CSV cell and doubles the quotes inside it: a "b" becomes "a ""b""".
// Commas and line breaks in a card's question then cannot split the cell.
std::string quotedCell(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Goes through ICU because a byte-wise toupper would not turn é into É in UTF-8. The root locale
// keeps the result the same whatever the machine's language. toUTF8String appends, so upper has to
// start out empty.
std::string uppercased(const std::string& text) {
    std::string upper;
    icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
    return upper;
}

// Retired cards stay in store.cards with deleted set, so the vector's size cannot show whether an
// undo brought the collection back to where it was. This count can.
size_t liveCards(const Store& store) {
    return static_cast<size_t>(
        std::count_if(store.cards.begin(), store.cards.end(), [](const BundleCard& card) { return !card.deleted; }));
}

// Holds one run of the checks together with what they hand on to one another. A check builds CSV
// text, plans it against a snapshot of the collection and compares the plan; the later ones also
// write the records, reload, and look at the cards that came back. A failed condition goes to
// require and a passed check reports through proved. Code after a require relies on its condition,
// for example when it dereferences a pointer tested there.
class ImportFamily {
public:
    // The store is copied into a shared_ptr because sessions and later plans share it. The index
    // is built from *store, so store must stay declared before index: members are initialised in
    // declaration order. write, reload, out and subjects are kept as references and must outlive
    // the object.
    ImportFamily(const Store& given, const ContentWrite& write, const ContentReload& reload, std::ostream& out,
           const CSVImportSubjects& subjects)
        : store(std::make_shared<const Store>(given)), index(indexOf(*store)), write(write), reload(reload),
          out(out), subjects(subjects) {
        const auto basicType = creatable(*store, "Basic");
        const auto clozeType = creatable(*store, "Cloze");
        // Must come before the two dereferences below, which need both lookups to have found a
        // notetype.
        require(basicType && clozeType, "no Basic and Cloze notetypes to import into");
        basic = *basicType;
        cloze = *clozeType;
    }

    // The order matters from duplicatesFound on. That check sets now, which stamps the later
    // questions; importLands sets the deck, the written imports and s2 that updateAndUndo needs;
    // updateAndUndo leaves s5, against which generatorFormatting imports.
    void run() {
        splitAsAnki();
        headerLines();
        notAnkiWhereAnkiDrops();
        duplicatesFound();
        importLands();
        updateAndUndo();
        generatorFormatting();
    }

private:
    // The settings travel with the plan because the session that made them ends inside planned().
    // importLands needs them again to plan the same file a second time in the same way.
    struct Planned {
        CSVImport::Plan plan;
        CSVImport::Settings settings;
    };

    // Indexes the cards of one store for the notetypes it can create. The result describes that
    // store alone, so a reloaded collection with new cards needs an index of its own.
    static std::shared_ptr<const Authoring::DuplicateIndex> indexOf(const Store& of) {
        std::vector<NotetypeMeta> metas;
        for (const auto& notetype : of.creatableNotetypes()) metas.push_back(notetype.meta);
        return std::make_shared<const Authoring::DuplicateIndex>(of.cards, metas);
    }

    // The CSVFile constructor throws on a file it refuses, and headerLines relies on that
    // exception coming out of here.
    static CSVFile read(const std::string& text) { return CSVFile(text, "check.csv"); }

    // Splits by the guessed separator and does not consult a #separator line, so it suits texts
    // without header lines. Line numbers are dropped and just the cell texts are left to compare.
    static Cells cells(const std::string& text) {
        const CSVFile file = read(text);
        Cells all;
        for (auto& row : file.rows(file.guessedSeparator())) all.push_back(std::move(row.cells));
        return all;
    }

    // A #html line decides when there is one, even when it says false. Without it, the body is
    // searched for markup.
    static bool readsAsHTML(const CSVFile& file) {
        return file.header.html ? *file.header.html : CSVFile::markup().contains(file.body);
    }

    // The add-cards sheet's session over `against` and `with`: it suggests the
    // settings, takes `change` as the sheet's controls would, and plans.
    static Planned planned(const std::string& text, const std::optional<std::string>& deck,
                           std::shared_ptr<const Store> against,
                           std::shared_ptr<const Authoring::DuplicateIndex> with, const ChangeSettings& change = {}) {
        CSVImportSession::Prepared prepared;
        CSVFile file = read(text);
        // The steps up to the session follow a fixed order: the settings are suggested from the
        // file, the rows are split by the separator those settings chose, and the plan needs both.
        // The file, the store and the index are moved into prepared last, because the calls before
        // still read them.
        prepared.hasMarkup = file.hasMarkup();
        prepared.settings = CSVImport::Settings::suggested(file, *against, deck);
        prepared.rows = std::make_shared<const std::vector<CSVFile::Row>>(file.rows(prepared.settings.separator));
        prepared.plan = CSVImport::plan(file, *prepared.rows, prepared.settings, *against, *with);
        prepared.file = std::make_shared<const CSVFile>(std::move(file));
        prepared.store = std::move(against);
        prepared.index = std::move(with);
        CSVImportSession session(std::move(prepared));
        // An empty std::function throws when called, hence the test. The change is made after the
        // first plan, so the plan returned below is the session's current one and not necessarily
        // the one prepared above.
        if (change) session.change(change);
        return {session.plan(), session.settings()};
    }

    // A plan against `against` (the family's store when none), with the
    // family's index while the store has as many cards as the family's.
    CSVImport::Plan plan(const std::string& text, const std::string& deck,
                         std::shared_ptr<const Store> against = nullptr, const ChangeSettings& change = {}) const {
        if (!against) against = store;
        // The comparison looks at the number of cards and not at their contents. Retired cards
        // still count, so a store reloaded after an import gets a fresh index even once that
        // import is undone. This line must stay ahead of the next, which moves against away.
        auto with = against->cards.size() == store->cards.size() ? index : indexOf(*against);
        return planned(text, deck, std::move(against), std::move(with), change).plan;
    }

    // Returns a new snapshot and leaves earlier ones as they were, so a check can compare the
    // collection before and after a write. Pointers to cards belong to the snapshot they were
    // found in and are good only while it is held.
    std::shared_ptr<const Store> reloaded() { return std::make_shared<const Store>(reload()); }

    void splitAsAnki() {
        // Quotes stand just around the cells that hold a comma, and $gens$ is plain text at this
        // stage. The file must split into three rows of two cells, with a comma as the guessed
        // separator and no HTML seen.
        const std::string generator = fmt::format("Quel texte ?,Le Décret de {}.\n"
                                                  "\"Dans le Décret, quel terme latin ?\",Le terme $gens$ (genre).\n"
                                                  "Quels niveaux ?,\"Les relations individuelles, familiales et "
                                                  "politiques.\"\n",
                                                  jurist);
        const Cells expected = {{"Quel texte ?", fmt::format("Le Décret de {}.", jurist)},
                                {"Dans le Décret, quel terme latin ?", "Le terme $gens$ (genre)."},
                                {"Quels niveaux ?", "Les relations individuelles, familiales et politiques."}};
        require(cells(generator) == expected && read(generator).guessedSeparator() == CSVFile::Separator::comma &&
                    !readsAsHTML(read(generator)),
                "a flashcard generator's CSV is not read as Anki reads it");

        // Pairs a text with the cells it must give. Quotes inside an unquoted cell are literal,
        // short rows are not padded, a trailing comma makes an empty last cell, and an unclosed
        // quote takes the rest of the file, line breaks included, into one cell. The BOM literal
        // is split before "Front" because F is a hex digit and would be read as part of \xBF.
        const std::vector<std::pair<std::string, Cells>> dialect = {
            {"\"He said \"\"hi\"\"\",Back\n", {{"He said \"hi\"", "Back"}}},
            {"\"Line one\nLine two\",Back\n", {{"Line one\nLine two", "Back"}}},
            {"\xEF\xBB\xBF" "Front A,Back A\r\nFront B,Back B\r\n", {{"Front A", "Back A"}, {"Front B", "Back B"}}},
            {"Q1,A1\rQ2,A2\r", {{"Q1", "A1"}, {"Q2", "A2"}}},
            {"Q1 \"x\" y,A1\n", {{"Q1 \"x\" y", "A1"}}},
            {"\n\nQ1,A1\n\n\nQ2,A2\n", {{"Q1", "A1"}, {"Q2", "A2"}}},
            {"One,Two,Three\nOnly\nA,B\n", {{"One", "Two", "Three"}, {"Only"}, {"A", "B"}}},
            {"\"Q1,A1\nQ2,A2\n", {{"Q1,A1\nQ2,A2\n"}}},
            {"Front X,Back X,\n", {{"Front X", "Back X", ""}}},
        };
        for (const auto& [text, wanted] : dialect) {
            const Cells got = cells(text);
            require(got == wanted, fmt::format("{:?} should read as {}, got {}", text, wanted, got));
        }

        // The two flags are html and formatting. With html off, < and & are escaped and a line
        // break becomes <br>; with html on, the cell passes through with its tags and its raw line
        // break.
        require(subjects.field("a < b & c", false, true) == "a &lt; b &amp; c" &&
                    subjects.field("x\ny", false, true) == "x<br>y" &&
                    subjects.field("<b>x</b>\ny", true, true) == "<b>x</b>\ny",
                "a cell is not made into a field the way Anki makes one");
        proved(out, "a CSV is split as Anki splits it: quotes, \"\", line breaks, BOM, CRLF, blank lines; text "
                    "escaped, HTML kept");
    }

    void headerLines() {
        const CSVFile file = read("#separator:tab\n#html:true\n#columns:Front\tBack\tTags\n#tags column:3\n"
                                  "#deck:Imported Deck\n#notetype:Basic\n#foo:bar\n"
                                  "<b>Bold front</b>\tBack <i>it</i>\tt1 t2\nPlain front\tPlain back\t\n");
        const CSVImport::Settings settings = CSVImport::Settings::suggested(file, *store, "Zz");
        require(file.header.separator == CSVFile::Separator::tab && file.header.tagsColumn == 2 &&
                    file.bodyLine == 8 && settings.deck == "Imported Deck" && settings.notetypeID == basic.id &&
                    settings.html && !settings.firstRowNames &&
                    settings.columns == std::map<std::string, int>{{"Front", 0}, {"Back", 1}},
                "Anki's header lines are not read: " + headerText(file.header) + " " + settingsText(settings));

        using S = CSVFile::Separator;
        // A name or the character itself is accepted, and an unknown word gives nullopt instead of
        // a default separator.
        require(CSVFile::separatorFromHeader("Semicolon") == S::semicolon &&
                    CSVFile::separatorFromHeader(";") == S::semicolon &&
                    CSVFile::separatorFromHeader("\t") == S::tab && CSVFile::separatorFromHeader("tab") == S::tab &&
                    CSVFile::separatorFromHeader("bogus") == std::nullopt,
                "#separator: does not take Anki's names and characters");

        // The names come in the order Back, Front, so a plan that filled fields by position would
        // put "the back" into Front.
        const auto columns = plan("#separator:comma\n#columns:Back,Front\nthe back,the front\n", "Zz CSV");
        // Column 1 names the deck, which shifts the fields: column 2 goes to Front and column 3 to
        // Back. The row's own deck must replace the "Zz CSV" given for the whole file.
        const auto decks = plan("#separator:tab\n#deck column:1\nZz Deck A\tQ deck a\tA\nZz Deck B::Sub\tQ deck b\tB\n",
                                "Zz CSV");
        std::vector<std::string> deckNames;
        for (const auto& row : decks.rows) deckNames.push_back(row.deck);
        // The emptiness tests come first because front() on an empty vector is undefined, and &&
        // stops before reaching it.
        require(!columns.rows.empty() && !decks.rows.empty() &&
                    columns.rows.front().fields == FieldMap{{"Front", "the front"}, {"Back", "the back"}} &&
                    deckNames == std::vector<std::string>{"Zz Deck A", "Zz Deck B::Sub"} &&
                    decks.rows.front().fields == FieldMap{{"Front", "Q deck a"}, {"Back", "A"}},
                "#columns: or #deck column: is not followed");

        // Turns the exception into a bool. It is used on a file that has header lines but no rows,
        // and on one that holds nothing but blanks.
        const auto refused = [](const std::string& text) {
            try {
                read(text);
                return false;
            } catch (const std::exception&) {
                return true;
            }
        };
        require(refused("#separator:comma\n#html:false\n") && refused(" \n\n"),
                "a file with no rows should be refused, as Anki refuses it");

        // The first row has an empty question. It must stay in the plan as a problem, so that it
        // can be reported, while the row after it is still added.
        const auto emptyFirst = plan(",Back only\nFront C,Back C\n", "Zz CSV");
        require(!emptyFirst.rows.empty() && emptyFirst.rows.front().outcome.kind == Outcome::Kind::problem &&
                    emptyFirst.rows.back().outcome == Outcome::add(),
                "a row with nothing to ask should be left out, as Anki leaves it out");
        proved(out, "Anki's #separator, #html, #columns, #deck, #notetype and column lines are followed");
    }

    void notAnkiWhereAnkiDrops() {
        using S = CSVFile::Separator;
        // In the first three texts a colon or semicolon competes with the comma, as ordinary
        // punctuation, inside cloze marks or inside quotes. In the semicolon and tab texts a comma
        // would also split both rows in two, yet the other separator must win. In the format
        // string, {{{{ prints as {{, so the cloze row reads {{c1::Discobole}}.
        const std::vector<std::pair<std::string, S>> guesses = {
            {"Définition : un mot,\"Réponse, avec virgule\"\nDeux,Trois\n", S::comma},
            {fmt::format("Le {{{{c1::Discobole}}}} de {{{{c2::{}}}}},extra\nLa {{{{c1::Joconde}}}},Léonard\n", sculptor),
             S::comma},
            {"\"Qui ; quand ?\",\"Picasso, 1937\"\nDeuxième,Réponse\n", S::comma},
            {"Question;Réponse, avec virgule\nDeux;Trois, quatre\n", S::semicolon},
            {"a,b\tc\nd, e\tf\n", S::tab},
            {"Front one|Back one\nFront two|Back two\n", S::pipe},
        };
        for (const auto& [text, wanted] : guesses) {
            const S got = read(text).guessedSeparator();
            require(got == wanted, fmt::format("{:?}… should be read by {}, got {}", firstCharacters(text, 32),
                                               CSVFile::rawValue(wanted), CSVFile::rawValue(got)));
        }

        std::string twelfth;
        for (int line = 0; line < 11; ++line) twelfth += "plain,x\n";
        twelfth += "has <i>tag</i>,y\n";
        require(readsAsHTML(read(twelfth)) && readsAsHTML(read("Pierre &amp; Marie,x\n")) &&
                    !readsAsHTML(read("a < b,x\n")) && !readsAsHTML(read("x<y et y>z,w\n")),
                "HTML is not recognised across the whole file, or is seen where there is none");

        // Header lines can only lead the file. Once a row has been read, a line that starts with #
        // is a card like the others.
        require(cells("Front A,Back A\n#MeToo est quoi ?,Un mouvement\n") ==
                    Cells{{"Front A", "Back A"}, {"#MeToo est quoi ?", "Un mouvement"}},
                "a card starting with # below the first row was dropped");

        const auto named = plan("Front,Back\nQ1,A1\n", "Zz CSV");
        const auto swapped = plan("Back,Front\nA1,Q1\n", "Zz CSV");
        const FieldMap q1{{"Front", "Q1"}, {"Back", "A1"}};
        const std::string generator = fmt::format("Quel texte ?,Le Décret de {}.\n"
                                                  "\"Dans le Décret, quel terme latin ?\",Le terme $gens$ (genre).\n"
                                                  "Quels niveaux ?,\"Les relations individuelles, familiales et "
                                                  "politiques.\"\n",
                                                  jurist);
        require(named.rows.size() == 1 && named.rows.front().line == 2 && named.rows.front().fields == q1 &&
                    !swapped.rows.empty() && swapped.rows.front().fields == q1 &&
                    !CSVImport::Settings::suggested(read(generator), *store, "Zz").firstRowNames,
                "a first row of column names is not recognised, or is seen where there is none");

        // The byte E9 is é in Windows-1252, but in UTF-8 it opens a three-byte sequence and cannot
        // be followed by a plain letter, so this text is not valid UTF-8. The literal is split
        // after \xE9 because b, e and c are hex digits too.
        const CSVFile latin("Qu\xE9" "bec,r\xE9" "ponse\n", "l.csv");
        const auto latinRows = latin.rows(S::comma);
        require(latin.encoding == "Windows-1252" && !latinRows.empty() &&
                    latinRows.front().cells == std::vector<std::string>{"Québec", "réponse"} &&
                    subjects.field("  padded  ", false, true) == "padded",
                "a Windows-1252 file lost its accents, or a field kept its blank ends");

        // There is no #notetype line here, so the cloze type has to be recognised from the text.
        // Two blanks count as two cards, the second column goes to Back Extra, and the row without
        // a blank becomes a problem instead of an empty card.
        const std::string clozeText = fmt::format("Le {{{{c1::Discobole}}}} de {{{{c2::{}}}}}", sculptor);
        const auto clozes = plan(clozeText + ",Vers 450\nPas de trou,extra\n", "Zz CSV");
        require(!clozes.rows.empty() && clozes.rows.front().notetypeID == cloze.id && clozes.rows.front().cards == 2 &&
                    clozes.rows.front().fields == FieldMap{{"Text", clozeText}, {"Back Extra", "Vers 450"}} &&
                    clozes.rows.back().outcome.kind == Outcome::Kind::problem,
                "a file of cloze notes is not recognised, or a row with no blank got through");
        proved(out, "…and not Anki where Anki cuts or drops cards: separator from every row, HTML from the whole "
                    "file, # rows kept, a names row seen, Windows-1252 read, a cloze needs a blank");
    }

    // Compares the index with the direct search over a sample of the collection, then follows one
    // existing question through the three ways of treating a known card.
    void duplicatesFound() {
        // This number goes into the questions made from here on, so they differ from those an
        // earlier run left behind. The later checks reuse the same value to name the same cards
        // again.
        now = static_cast<int64_t>(Authoring::nowSeconds());
        const size_t n = store->cards.size();
        // Spreads about fourteen samples over the collection: 100 cards give a step of 7 and look
        // at 15 of them. Below 14 cards the division would give 0 and the loop would not advance,
        // hence the step of 1.
        const size_t step = n < 14 ? 1 : n / 14;
        int agreeing = 0;
        for (size_t at = 0; at < n; at += step) {
            const BundleCard& card = store->cards[at];
            if (!card.notetype_id) continue;
            const auto entry = store->notetypes.find(std::to_string(*card.notetype_id));
            // The index covers creatable notetypes alone, so a card of another type would have
            // nothing to be compared with.
            if (entry == store->notetypes.end() || !creatable(*store, entry->second.name) || card.fields.empty())
                continue;
            const std::string first = entry->second.fields.empty() ? std::string() : entry->second.fields.front();
            const auto value = card.fields.find(first);
            if (value == card.fields.end()) continue;
            std::vector<int64_t> found;
            for (const BundleCard& duplicate : Authoring::duplicates(value->second, entry->second, store->cards))
                found.push_back(duplicate.cid);
            // Compares the id lists as they come, so the index must return the same cards in the
            // same order as the direct search.
            require(found == index->matches(value->second, entry->second),
                    fmt::format("the duplicate index disagrees with duplicates(of:) on card {}", card.cid));
            ++agreeing;
        }
        const std::string noOwnCard = "no Basic card of his to import a duplicate of";
        // Cards skipped above do not count, so the comparison must really have been made on five
        // cards or more.
        require(agreeing >= 5, noOwnCard);

        const BundleCard* own = nullptr;
        for (const BundleCard& card : store->cards) {
            if (card.deleted || card.notetype != basic.meta.name) continue;
            const std::string front = fieldOf(card, "Front");
            const std::string plain = CardText::plain(front);
            // The question must be long enough to be distinctive and have a single match, since
            // the outcomes expected below name one card id. Its plain text may hold no < or &,
            // because that text goes into the second row in capitals as it stands.
            if (characterCount(plain) > 8 && plain.find_first_of("<&") == std::string::npos &&
                index->matches(front, basic.meta).size() == 1) {
                own = &card;
                break;
            }
        }
        // Both parts are needed by the next line: own is null when no card qualified, and at()
        // throws when the field is absent.
        require(own && own->fields.contains("Front"), noOwnCard);
        const std::string front = own->fields.at("Front");
        const std::string upper = uppercased(CardText::plain(front));
        const std::string text = quotedCell(front) + ",Une autre réponse\n" + quotedCell(upper) + ",Encore\n" +
                                 fmt::format("Une question neuve {} ?,Oui\n", now);
        // Takes the expected id from the direct search and not from the index the plan uses, so
        // the two are checked against each other.
        const auto originals = Authoring::duplicates(front, basic.meta, store->cards);
        const auto p1 = plan(text, "Zz CSV");
        const auto p2 = plan(text, "Zz CSV", nullptr,
                             [](CSVImport::Settings& s) { s.existing = CSVImport::Settings::Existing::update; });
        // With existing set to add, even the repeated second row is added, so the plan holds three
        // additions.
        const auto p3 = plan(text, "Zz CSV", nullptr,
                             [](CSVImport::Settings& s) { s.existing = CSVImport::Settings::Existing::add; });
        const bool held = [&] {
            // front() below needs at least one card, so an empty search counts as a failed check.
            if (originals.empty()) return false;
            const int64_t orig = originals.front().cid;
            return outcomesOf(p1) == std::vector{Outcome::exists(orig), Outcome::repeats(1), Outcome::add()} &&
                   outcomesOf(p2) == std::vector{Outcome::update({orig}), Outcome::repeats(1), Outcome::add()} &&
                   outcomesOf(p3) == std::vector{Outcome::add(), Outcome::add(), Outcome::add()};
        }();
        require(held, "his own question should be found — in other case, without markup — and skipped, updated or "
                      "added as asked: " + outcomesText(p1));
        proved(out, fmt::format("a question already in his collection is found however it is written — skipped, "
                                "updated or added as asked — and {} of his own questions give the same answer as "
                                "duplicates(of:)",
                                agreeing));
    }

    // An import of `text` against `against` with the settings suggested for `deck`, written and reloaded.
    CSVImport::Written imported(const std::string& text, const std::shared_ptr<const Store>& against,
                                const std::optional<std::string>& device, const ChangeSettings& change = {}) {
        // Plans into the deck member, which is empty until importLands has chosen one, so this
        // must not be called earlier. The index is built afresh from against, so cards of an
        // earlier import are recognised.
        const Planned made = planned(text, deck, against, indexOf(*against), change);
        // CSVImport::write turns the plan into records; the write callback on the next line stores
        // them. The returned value lists the added ids and is what undo later works from.
        CSVImport::Written written = CSVImport::write(made.plan, *against, Authoring::nowSeconds(), device);
        write(written.records);
        return written;
    }

    void importLands() {
        // A collection made here has no presets yet: its cards take the
        // defaults, and the import proves the same on the first deck in use.
        const BundleCard* home = nullptr;
        for (const BundleCard& card : store->cards) {
            if (card.deleted) continue;
            if (card.preset) {
                home = &card;
                break;
            }
            // Remembers the first live card as a fallback while the loop goes on looking for one
            // with a preset.
            if (!home) home = &card;
        }
        require(home, "no deck with a preset to import into");
        deck = home->home_deck;
        preset = store->deckPresets.preset(deck);

        // The three rows cover a comma inside quotes, a line break inside quotes, and the
        // characters < and & that must be escaped. {0} puts the same stamp into all three
        // questions.
        const std::string text = fmt::format("Première question {0} ?,\"Réponse, avec virgule\"\n"
                                             "\"Deuxième question {0} ?\",\"Ligne un\nLigne deux\"\n"
                                             "Troisième {0} : a < b & c ?,Oui\n",
                                             now);
        const Planned first = planned(text, deck, store, index);
        w1 = CSVImport::write(first.plan, *store, Authoring::nowSeconds(), "import check.csv");
        write(w1.records);
        const auto s1 = reloaded();

        std::vector<const BundleCard*> cards;
        for (int64_t id : w1.added)
            if (const BundleCard* card = cardOf(*s1, id)) cards.push_back(card);
        // The size test comes first and also covers the uses of cards[0] to cards[2] below: an
        // added id that is not found after the reload leaves fewer than three. A new card has no
        // reviews, either on the card or in appReviews, where a missing entry counts as none.
        const bool fresh = cards.size() == 3 && std::all_of(cards.begin(), cards.end(), [&](const BundleCard* card) {
            const auto reviewed = s1->appReviews.find(card->cid);
            return card->home_deck == deck && card->reviews == 0 &&
                   (reviewed == s1->appReviews.end() || reviewed->second == 0) && s1->isAskable(*card) &&
                   card->preset == preset;
        });
        require(fresh, "imported cards are not new, askable cards of " + deck + " on its preset " +
                           preset.value_or("-"));
        // Ids are kept and not pointers, because the cards belong to s1 and updateAndUndo looks
        // them up again in later snapshots.
        c1 = cards[0]->cid;
        c2 = cards[1]->cid;

        // The deck may hold other new cards, so the queue is cut down to this import's ids. What
        // is left must match w1.added in order as well as content.
        std::vector<int64_t> queued;
        for (const BundleCard& card : s1->newQueue(deck, std::nullopt))
            if (std::find(w1.added.begin(), w1.added.end(), card.cid) != w1.added.end()) queued.push_back(card.cid);
        // The field holds the escaped form, a &lt; b &amp; c, while spoken_question holds the
        // readable a < b & c.
        require(fieldOf(*cards[1], "Back") == "Ligne un<br>Ligne deux" &&
                    fieldOf(*cards[2], "Front") == fmt::format("Troisième {} : a &lt; b &amp; c ?", now) &&
                    cards[2]->spoken_question == fmt::format("Troisième {} : a < b & c ?", now) && queued == w1.added,
                "imported fields are not as planned, or not queued in the file's order");

        // Plans the same text again with the first run's settings, but against the collection that
        // now holds its cards. The three rows must be found there and none added.
        const CSVFile file = read(text);
        const auto again = CSVImport::plan(file, file.rows(first.settings.separator), first.settings, *s1,
                                           *indexOf(*s1));
        require(again.adding().empty() && again.alreadyThere().size() == 3,
                "importing the same file twice added cards the second time");

        // One row with two blanks must give two cards, each with its own blank as the answer.
        w2 = imported(fmt::format("Le {{{{c1::Discobole {}}}}} de {{{{c2::{}}}}},Vers 450\n", now, sculptor), s1,
                      std::nullopt);
        s2 = reloaded();
        std::vector<std::string> answers;
        for (int64_t id : w2.added)
            if (const BundleCard* card = cardOf(*s2, id)) answers.push_back(card->expected_answer);
        // Leaves the order of the two cards out of the comparison. The expected list must
        // therefore be in sorted order too.
        std::sort(answers.begin(), answers.end());
        require(w2.added.size() == 2 &&
                    answers == std::vector<std::string>{fmt::format("Discobole {}", now), sculptor},
                "a cloze row did not make one card per blank");
        proved(out, fmt::format("imported into {}: new cards on its preset “{}”, in the file's order, a cloze row "
                                "one card per blank — and the same file again adds nothing",
                                deck, preset.value_or("defaults")));
    }

    void updateAndUndo() {
        // The first row brings a new answer for c1. The second leaves the answer of c2 empty,
        // which must count as no change, so its outcome is unchanged and not an update that blanks
        // the field.
        const std::string text =
            fmt::format("Première question {0} ?,Réponse corrigée\n\"Deuxième question {0} ?\",\n", now);
        const auto toUpdate = [](CSVImport::Settings& s) { s.existing = CSVImport::Settings::Existing::update; };
        const Planned fix = planned(text, deck, s2, indexOf(*s2), toUpdate);
        require(outcomesOf(fix.plan) == std::vector{Outcome::update({c1}), Outcome::unchanged(c2)},
                "an empty cell should leave the field alone: " + outcomesText(fix.plan));
        const CSVImport::Written w3 = CSVImport::write(fix.plan, *s2, Authoring::nowSeconds(), "import fix.csv");
        write(w3.records);
        const auto s3 = reloaded();
        const BundleCard* first = cardOf(*s3, c1);
        const BundleCard* second = cardOf(*s3, c2);
        require(first && second && first->expected_answer == "Réponse corrigée" &&
                    fieldOf(*second, "Back") == "Ligne un<br>Ligne deux",
                "the update did not land, or blanked a field");

        // Finds the newest time among the import's records. The undo below is asked for at the
        // time of the first record, yet its records must come out later than this: with records at
        // 100 to 102, an undo asked for at 100 must still be stamped after 102. These undo records
        // are only inspected, not written.
        double latest = 0;
        for (const ContentRecord& record : w1.records) latest = std::max(latest, record.ts);
        const auto early = CSVImport::undo(w1, w1.records.empty() ? 0 : w1.records.front().ts);
        require(std::all_of(early.begin(), early.end(), [&](const ContentRecord& record) { return record.ts > latest; }),
                "an undo can land before the import it undoes");

        // The update is undone first, while the cards it changed are still live, so the old answer
        // can be seen coming back before the import itself is undone.
        write(CSVImport::undo(w3, Authoring::nowSeconds()));
        const auto s4 = reloaded();
        const BundleCard* restored = cardOf(*s4, c1);
        require(restored && fieldOf(*restored, "Back") == "Réponse, avec virgule",
                "undoing the update did not put the answer back");

        // Joins the undo of both imports into one write, so a single reload shows the two taken
        // back together.
        std::vector<ContentRecord> undos = CSVImport::undo(w1, Authoring::nowSeconds());
        const auto clozeUndos = CSVImport::undo(w2, Authoring::nowSeconds());
        undos.insert(undos.end(), clozeUndos.begin(), clozeUndos.end());
        write(undos);
        s5 = reloaded();
        std::vector<int64_t> made = w1.added;
        made.insert(made.end(), w2.added.begin(), w2.added.end());
        // Three cards from the first import and two from the cloze row make the five expected
        // below. The count matters because allDeleted starts as true and would stay so if no card
        // were found.
        size_t retired = 0;
        bool allDeleted = true;
        for (int64_t id : made)
            if (const BundleCard* card = cardOf(*s5, id)) {
                ++retired;
                allDeleted = allDeleted && card->deleted;
            }
        const auto queue = s5->newQueue(deck, std::nullopt);
        const bool queued = std::any_of(queue.begin(), queue.end(), [&](const BundleCard& card) {
            return std::find(made.begin(), made.end(), card.cid) != made.end();
        });
        // The live count is compared with the family's first snapshot, so a card left over, or one
        // retired by mistake, would show up here.
        require(retired == 5 && allDeleted && !queued && liveCards(*s5) == liveCards(*store),
                "undoing the import did not take exactly its cards back out");
        proved(out, "update writes over a card except its empty cells; undo puts back the old answer and retires every "
                    "card the import made");
    }

    void generatorFormatting() {
        // Neighbouring runs join into one italic: $Duo$ $sunt$ becomes <i>Duo sunt</i>. Marks on
        // separate lines stay separate around the <br>. Escaping still applies to the text around
        // the marks, and a formula such as $x^2$ becomes x<sup>2</sup> without italics.
        const std::vector<std::pair<std::string, std::string>> conversions = {
            {"Le terme $gens$ (genre).", "Le terme <i>gens</i> (genre)."},
            {"identifié comme le Seigneur des chrétiens ($Dominus$).",
             "identifié comme le Seigneur des chrétiens (<i>Dominus</i>)."},
            {"« $Duo$ $sunt$ $genera$ $christianorum$ »", "« <i>Duo sunt genera christianorum</i> »"},
            {"le terme « genre » (*gens*) et le *dominium universelle*",
             "le terme « genre » (<i>gens</i>) et le <i>dominium universelle</i>"},
            {"**Attention** : __deux__ mots", "<b>Attention</b> : <b>deux</b> mots"},
            {"a < b & $c$", "a &lt; b &amp; <i>c</i>"},
            {"*un*\n*deux*", "<i>un</i><br><i>deux</i>"},
            {"$x^2$, $H_2O$, $2^{128}$", "x<sup>2</sup>, H<sub>2</sub>O, 2<sup>128</sup>"},
            {"$\\alpha \\leq \\beta$ et $\\text{km}$ et $\\frac{1}{2}$", "α ≤ β et km et 1/2"},
        };
        for (const auto& [input, wanted] : conversions) {
            const std::string got = subjects.field(input, false, true);
            require(got == wanted, fmt::format("{:?} should read as {:?}, got {:?}", input, wanted, got));
        }
        // Prices, spaced asterisks, names with underscores, blanks to fill in and a lone mark are
        // not formatting. The last text shows that a command which is not understood leaves the
        // formula as typed.
        for (const char* typed : {"Il coûte $5 et $10.", "5 * 3 * 2", "snake_case_name",
                                  "il existe deux _____ de chrétiens", "un $ seul", "a*b",
                                  "$\\mathcal{O}(n)$ reste tel quel"}) {
            const std::string formatted = subjects.field(typed, false, true);
            // Compares the result with formatting on and off instead of with the typed text, so
            // ordinary escaping could not cause a false failure.
            require(subjects.field(typed, false, false) == formatted,
                    fmt::format("{:?} is not formatting, but became {:?}", std::string_view(typed), formatted));
        }
        // Marks stay when formatting is off, and marks inside a tag's attributes are left alone,
        // since changing them would break the file name or the link. hasMarkup must say yes to
        // $gens$ and no to two prices.
        require(subjects.field("$gens$", false, false) == "$gens$" &&
                    subjects.field("<img src=\"a_b_c.png\"> *x* <a href=\"*y*\">z</a>", true, true) ==
                        "<img src=\"a_b_c.png\"> <i>x</i> <a href=\"*y*\">z</a>" &&
                    read("Q,Le terme $gens$\n").hasMarkup() && !read("Q,Il coûte $5 et $10\n").hasMarkup(),
                "formatting is read where it should not be, or not offered where it should be");

        // Imports against s5, where the earlier cards are already retired.
        const CSVImport::Written w4 =
            imported(fmt::format("Quel terme latin ($gens$) {} ?,Le terme $gens$ (genre).\n", now), s5,
                     "import gemini.csv");
        const auto s6 = reloaded();
        const BundleCard* card = w4.added.empty() ? nullptr : cardOf(*s6, w4.added.front());
        // The Back field must hold the italics, while the spoken question and the expected answer
        // must be free of $ signs.
        const bool arrived = [&] {
            if (!card || fieldOf(*card, "Back") != "Le terme <i>gens</i> (genre)." ||
                card->spoken_question.find('$') != std::string::npos ||
                card->expected_answer.find('$') != std::string::npos)
                return false;
            // Asks the same question with *gens* in place of $gens$. Both spellings come down to
            // the same text, so the row must be found as the card just imported. s6 has more cards
            // than the family's store, so plan() builds an index that includes it.
            const auto twin = plan(fmt::format("Quel terme latin (*gens*) {} ?,autre\n", now), "Zz CSV", s6);
            return !twin.rows.empty() && twin.rows.front().outcome == Outcome::exists(card->cid);
        }();
        require(arrived, "a Gemini card did not arrive in italics without its marks, or its Markdown twin was not "
                         "recognised");
        // Takes the last import back out, so the checks leave no live card of their own in the
        // collection.
        write(CSVImport::undo(w4, Authoring::nowSeconds()));
        proved(out, "a Gemini notebook's $…$ and *…* arrive as italics, **…** as bold, a formula as far as it is "
                    "understood — and \"$5 et $10\", \"5 * 3\", snake_case and _____ stay as typed");
    }

    // Snapshot taken at the start and not replaced, so it stays the point of comparison after the
    // writes and undos.
    std::shared_ptr<const Store> store;
    std::shared_ptr<const Authoring::DuplicateIndex> index;
    const ContentWrite& write;
    const ContentReload& reload;
    std::ostream& out;
    const CSVImportSubjects& subjects;
    Store::CreatableNotetype basic;
    Store::CreatableNotetype cloze;

    // Stays 0 until duplicatesFound runs, and after that is the stamp shared by the questions of
    // this run.
    int64_t now = 0;
    std::string deck;
    std::optional<std::string> preset;
    // Kept after importLands because undo needs them: updateAndUndo takes both imports back from
    // these values.
    CSVImport::Written w1, w2;
    int64_t c1 = 0, c2 = 0;
    // s2 is the collection after both imports, s5 the collection after they were undone. Both are
    // null until the check that sets them has run.
    std::shared_ptr<const Store> s2, s5;
};

} // namespace

// Builds the family and runs it in one expression, so the references it holds are used only while
// the caller's arguments are alive.
void csvImportChecks(const Store& store, const ContentWrite& write, const ContentReload& reload, std::ostream& out,
                     const CSVImportSubjects& subjects) {
    ImportFamily(store, write, reload, out, subjects).run();
}

} // namespace vellorin::CLI
