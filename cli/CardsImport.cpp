// `cards import`: which reader a file goes to by its name and bytes, and the
// import of a CSV, notes, PDF or Anki deck file: the settings the add-cards
// sheet would suggest, overridden by the options, then its plan and writer,
// answered row by row.
#include "cli/CardsCLI.hpp"
#include "cli/CardsRun.hpp"

#include "core/base/Files.hpp"
#include "core/base/Text.hpp"
#include "core/content/Authoring.hpp"
#include "core/csv/AnkiDeckImport.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/csv/CSVImportSettings.hpp"
#include "core/csv/CSVImportWritten.hpp"
#include "core/csv/NotesDeckImport.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <cctype>
#include <istream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorin::CardsCLI {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Settings = CSVImport::Settings;
using Kind = CSVImport::Plan::Outcome::Kind;

// The settings of the file against the collection, the options having the last word.
Settings settingsFor(const CSVFile& file, const Store& store, const Options& options) {
    Settings settings = Settings::suggested(file, store, std::nullopt);
    // Kept unchanged so the code below can tell whether an option altered how the file is laid
    // out.
    const Settings suggested = settings;
    // Without --deck, the file itself must name a deck, in its header or in a column; a merely
    // suggested deck is not enough.
    if (auto deck = options.string("deck"))
        settings.deck = *deck;
    else if (!file.header.deck && !file.header.deckColumn)
        throw CardsError("--deck is required (or a #deck: line in the file). `vellorin cards decks` lists them.");
    if (auto given = options.string("separator")) {
        auto separator = CSVFile::separatorFromHeader(*given);
        if (!separator)
            throw CardsError("--separator is one of comma, semicolon, tab, pipe, colon, space");
        settings.separator = *separator;
    }
    if (auto type = options.string("type"))
        settings.notetypeID = notetype(type, store).first;
    // Either flag overrides the suggestion, and --header wins if both are given. With neither, the
    // suggestion stands.
    if (options.flag("header") || options.flag("no-header"))
        settings.firstRowNames = options.flag("header");
    if (options.flag("html"))
        settings.html = true;
    // Applied after --html, so --no-html wins when both are given.
    if (options.flag("no-html"))
        settings.html = false;
    if (options.flag("no-formatting"))
        settings.formatting = false;
    // --force takes precedence over --update; with neither, the suggested handling of existing
    // cards remains.
    if (options.flag("force"))
        settings.existing = Settings::Existing::add;
    else if (options.flag("update"))
        settings.existing = Settings::Existing::update;

    // The check runs on the final note type, whether it was suggested or came from --type. The
    // entry found also supplies the field names that --column is checked against.
    const auto creatable = store.creatableNotetypes();
    auto chosen = std::find_if(creatable.begin(), creatable.end(),
                               [&](const Store::CreatableNotetype& type) { return type.id == settings.notetypeID; });
    if (chosen == creatable.end())
        throw CardsError("only Basic and Cloze cards can be written — `--type Basic` or `--type Cloze`");

    // The suggested columns were worked out for the suggested separator, note type and first row.
    // If any of these changed, they are worked out again, and before --column is applied, so that
    // the explicit choices are not overwritten.
    if (settings.separator != suggested.separator || settings.notetypeID != suggested.notetypeID ||
        settings.firstRowNames != suggested.firstRowNames)
        settings.columns = settings.suggestedColumns(file, file.rows(settings.separator), store);
    // Values are applied in the order given, so for a repeated field the last one counts.
    for (const std::string& value : options.all("column")) {
        auto pair = splitPair(value);
        const auto& fields = chosen->meta.fields;
        // Only digits are accepted, so a sign or an empty number is refused. The cap of nine
        // digits keeps the value at 999999999 or less, which neither overflows stoll nor the later
        // cast to int.
        std::optional<int64_t> number;
        if (pair && !pair->second.empty() && std::all_of(pair->second.begin(), pair->second.end(),
                                                         [](char c) { return c >= '0' && c <= '9'; }) &&
            pair->second.size() <= 9)
            number = std::stoll(pair->second);
        if (!pair || !number || std::find(fields.begin(), fields.end(), pair->first) == fields.end())
            throw CardsError("--column expects Field=N with N counted from 1 (0 for nothing), got \"" + value + "\"");
        // People count columns from 1 and the settings count from 0: `Front=2` stores 1, while
        // `Front=0` removes the field from the mapping.
        if (*number == 0)
            settings.columns.erase(pair->first);
        else
            settings.columns[pair->first] = int(*number - 1);
    }
    return settings;
}

// How the file was read: the columns the fields took and those left out, and the decks and note types its
// rows went to (a file's own deck or note type column overrides what was asked).
json readAs(const CSVFile& file, const Settings& settings, const Store& store, const CSVImport::Plan& plan,
            const std::vector<CSVFile::Row>& rows) {
    json columns = json::object();
    // Holds column numbers counted from 0, as the cells are indexed; every column number put in
    // the answer has 1 added.
    std::set<int> taken;
    for (const auto& [field, column] : settings.columns) {
        columns[field] = column + 1;
        taken.insert(column);
    }
    const auto typeName = [&](int64_t id) {
        auto type = store.notetypes.find(std::to_string(id));
        return type == store.notetypes.end() ? std::string("?") : type->second.name;
    };
    std::vector<std::string> decks, types;
    // Keeps values in the order they first appear, without repeats.
    const auto once = [](std::vector<std::string>& list, std::string value) {
        if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
    };
    // Rows with a problem are passed over, so a deck named only by such a row is not listed.
    for (const auto& row : plan.rows) {
        if (row.outcome.kind == Kind::problem) continue;
        once(decks, row.deck);
        once(types, typeName(row.notetypeID));
    }
    // When every row had a problem, the lists would be empty; the settings' own deck and type are
    // reported instead.
    if (decks.empty()) decks.push_back(settings.deck);
    if (types.empty()) types.push_back(typeName(settings.notetypeID));

    json leftOut = json::array();
    const auto& header = file.header;
    // The file's deck and note type columns steer the import, so they are reported as used. Its
    // tags and note id columns are listed among those left out.
    json used = json::object();
    if (header.deckColumn) used["deck"] = *header.deckColumn + 1;
    if (header.notetypeColumn) used["type"] = *header.notetypeColumn + 1;
    if (header.tagsColumn) leftOut.push_back({{"column", *header.tagsColumn + 1}, {"holds", "tags"}});
    if (header.guidColumn) leftOut.push_back({{"column", *header.guidColumn + 1}, {"holds", "note ids"}});
    // Collects the columns that hold something besides blanks in at least one data row, so an
    // entirely blank column is not reported as lost. A first row of names is not looked at.
    std::set<int> filled;
    for (size_t i = settings.firstRowNames ? 1 : 0; i < rows.size(); ++i)
        for (size_t column = 0; column < rows[i].cells.size(); ++column)
            if (!text::trimmed(rows[i].cells[column]).empty()) filled.insert(int(column));
    // Columns the header claims are excluded here, as they were dealt with above. With fields on 0
    // and 1, tags on 3 and cells in 0 to 3, this loop adds only column 2, shown as 3.
    const std::set<int> reserved = header.reserved();
    for (int column : filled)
        if (!taken.count(column) && !reserved.count(column))
            leftOut.push_back({{"column", column + 1}, {"holds", "cells no field takes"}});
    // The header's columns were added first, so sorting is needed to put the list in column order.
    std::sort(leftOut.begin(), leftOut.end(),
              [](const json& a, const json& b) { return a["column"].get<int>() < b["column"].get<int>(); });

    // "deck" and "type" hold a value only when all the rows counted agree, and are null otherwise;
    // "decks" and "types" always hold the full lists. "formatting" is true only if the setting is
    // on and the file has markup.
    json out = {{"separator", std::string(CSVFile::rawValue(settings.separator))},
                {"html", settings.html},
                {"formatting", settings.formatting && file.hasMarkup()},
                {"first_row_names_columns", settings.firstRowNames},
                {"deck", decks.size() == 1 ? json(decks.front()) : json(nullptr)},
                {"decks", decks},
                {"type", types.size() == 1 ? json(types.front()) : json(nullptr)},
                {"types", types},
                {"columns", columns},
                {"columns_left_out", leftOut},
                {"if_exists", std::string(Settings::rawValue(settings.existing))}};
    if (!used.empty()) out["columns_of_the_file"] = used;
    return out;
}

// Ids go out as text because a JSON reader that keeps numbers as doubles would round those above
// 2^53.
std::vector<std::string> idTexts(const std::vector<int64_t>& ids) {
    std::vector<std::string> out;
    for (int64_t id : ids)
        out.push_back(std::to_string(id));
    return out;
}

} // namespace

// The plan is made on every run and written only without --dry-run, so a dry run answers from the
// same planning step that a real import writes from.
json importCSVFile(const CSVFile& source, const std::optional<std::filesystem::path>& mediaDir, const Options& options,
                   const std::function<std::string()>& push) {
    Store store = Store::load(SyncManager::shared());
    // Done before the settings and the plan, so both work on the file as reusingMedia returns it,
    // in a dry run as well.
    const CSVFile file = mediaDir ? AnkiDeckImport::reusingMedia(source, *mediaDir, store.userMediaDir()) : source;
    const Settings settings = settingsFor(file, store, options);
    // Split once with the final separator. The plan, the description of the reading and the count
    // of rows with lost cells must all see the same cells.
    const auto rows = file.rows(settings.separator);
    CSVImport::Plan plan = CSVImport::plan(file, rows, settings, store, CSVImport::duplicateIndex(store));
    // Column names and nothing under them: as empty as an empty file.
    if (plan.rows.empty()) throw CardsError(file.name + " has no cards in it");
    const bool dryRun = options.flag("dry-run");

    CSVImport::Written written;
    // The order matters: attachMedia returns the plan that write turns into records, so it has to
    // come first. A dry run does neither, and `written` keeps no records.
    if (!dryRun) {
        if (mediaDir)
            plan = AnkiDeckImport::attachMedia(std::move(plan), *mediaDir, store.userMediaDir());
        written = CSVImport::write(plan, store, Authoring::nowSeconds(), options.string("source").value_or("cli"));
        // One write holds the whole import, so a failure leaves all of it or none.
        if (!written.records.empty()) {
            CSVImport::append(written.records, store.contentURL);
            // Reloaded so that the cards looked up for the results below come from the collection
            // as it stands after the append.
            store = Store::load(SyncManager::shared());
        }
    }

    // These count planned outcomes in both modes. An update goes into neither, so 3 additions, 1
    // update and 1 duplicate give would_add 3, skipped 1 and total 5.
    int64_t wouldAdd = 0, skipped = 0;
    json results = json::array();
    for (const auto& row : plan.rows) {
        json result = {{"line", row.line}, {"question", row.question}};
        const auto& outcome = row.outcome;
        switch (outcome.kind) {
        case Kind::add: {
            ++wouldAdd;
            result["deck"] = row.deck;
            if (dryRun) {
                result["status"] = "dry-run";
                result["fields"] = row.fields;
                result["cards"] = row.cards;
            } else {
                // The writer files new card ids under the row's line number. A line without an
                // entry gets an empty list instead of an error.
                auto made = written.cardsByLine.find(row.line);
                result["status"] = "added";
                result["card_ids"] =
                    made == written.cardsByLine.end() ? json::array() : json(idTexts(made->second));
            }
            // The row is still added; this only tells the caller that the card will not come up in
            // voice review. A dry run says so too.
            if (!row.askable)
                result["voice"] = "not asked aloud: it needs a question and an answer in words";
            break;
        }
        case Kind::update:
            result["status"] = dryRun ? "would update" : "updated";
            result["card_ids"] = idTexts(outcome.cardIDs);
            result["fields"] = row.fields;
            break;
        case Kind::unchanged:
            ++skipped;
            result["status"] = "unchanged";
            result["card_ids"] = idTexts({outcome.cardID});
            break;
        // The match is a card already in the collection. If it can't be found there, the row is
        // still a duplicate, with an empty "matches".
        case Kind::exists: {
            ++skipped;
            json matches = json::array();
            if (const BundleCard* card = store.card(outcome.cardID))
                matches.push_back(brief(*card, store));
            result["status"] = "duplicate";
            result["matches"] = matches;
            break;
        }
        // Here the match is another line of the same file, so a line number is given in place of a
        // card.
        case Kind::repeats:
            ++skipped;
            result["status"] = "duplicate";
            result["same_as_line"] = outcome.line;
            break;
        case Kind::problem:
            ++skipped;
            result["status"] = "error";
            result["error"] = outcome.problem;
            break;
        }
        results.push_back(std::move(result));
    }

    // push() is called only when records were written. A dry run and an import that changed
    // nothing each answer with their own text.
    std::string sync = "skipped (dry run)";
    if (!dryRun)
        sync = written.records.empty() ? std::string("nothing to push") : push();
    const int64_t total = int64_t(plan.rows.size());
    // Cells past what the mapping takes are not imported; saying how many rows had some is the only trace of them.
    std::set<int> taken = file.header.reserved();
    // Reserved columns count as taken along with the mapped ones, so a row whose only extra cell
    // is its tags is not counted below.
    for (const auto& [field, column] : settings.columns)
        taken.insert(column);
    // Counts rows, not cells: a row with two stray cells adds 1, because the inner loop stops at
    // the first.
    int64_t cut = 0;
    for (size_t i = settings.firstRowNames ? 1 : 0; i < rows.size(); ++i) {
        const auto& cells = rows[i].cells;
        for (size_t column = 0; column < cells.size(); ++column)
            if (!taken.count(int(column)) && !text::trimmed(cells[column]).empty()) {
                ++cut;
                break;
            }
    }
    json read = {{"name", file.name}, {"rows", total}, {"encoding", file.encoding}};
    if (file.replacedControls > 0) {
        read["control_characters_replaced"] = file.replacedControls;
        read["note"] = "control characters, which a field cannot hold (all but tab and line feed), were read as spaces";
    }
    // "added" and "updated" come from the writer and count notes, while "would_add" and "skipped"
    // come from the plan and count rows.
    return {{"file", read},
            {"rows_with_cells_left_out", cut},
            {"read_as", readAs(file, settings, store, plan, rows)},
            {"added", written.notesAdded},
            {"would_add", wouldAdd},
            {"updated", written.notesUpdated},
            {"skipped", skipped},
            {"total", total},
            {"results", results},
            {"sync", sync}};
}

// --- `cards import`: which reader a file goes to ----------------------------------

void Run::importCards() {
    // The first word wins, then --file, and with neither the input is standard input, written "-".
    std::string name = !options.words.empty() ? options.words.front() : options.string("file").value_or("-");
    const bool standardInput = name == "-";
    std::string extension = fs::path(name).extension().string();
    // Lower-cased so that `Deck.APKG` matches the tests below; spreadsheet() also expects it this
    // way.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const std::string fileName = fs::path(name).filename().string();
    const auto deck = options.string("deck");
    const auto pushed = [this] { return push(); };
    if (!standardInput && (extension == ".apkg" || extension == ".colpkg")) {
        // Only checks that the file can be read. The package reader opens it by path itself, so
        // its bytes are not loaded here.
        readInput(name, false);
        AnkiDeckImport::LoadedPackage package = AnkiDeckImport::read(name, deck);
        // Cleans up the package when this block is left, by return or by exception. The media
        // folder must last until importCSVFile is done with it, so cleanup can't come earlier.
        struct Cleanup {
            const AnkiDeckImport::LoadedPackage& package;
            ~Cleanup() { package.cleanup(); }
        } cleanup{package};
        return emit(importCSVFile(package.csv, package.mediaDir, options, pushed));
    }
    if (!standardInput && extension == ".pdf") {
        readInput(name, false);
        NotesDeckImport::PDFText text = NotesDeckImport::readPDFText(name, deck);
        return emit(importCSVFile(NotesDeckImport::csvFile(text.text, fileName, text.deckName), std::nullopt,
                                  options, pushed));
    }
    // Standard input has no extension, so its reader is chosen by --notes, --csv or the bytes
    // alone.
    std::string bytes;
    if (standardInput)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    else
        bytes = readInput(name);
    // Must come before the text readers, since a workbook saved under a name such as `cards.csv`
    // would otherwise be read as rows of text.
    if (spreadsheet(extension, bytes))
        throw CardsError(fileName + " is a spreadsheet, not a text file of cards: save it as CSV from the "
                                    "spreadsheet program (Save As, CSV) and import that file");
    // Question-and-answer lines are notes, whatever their colons look like.
    const bool notes = extension == ".md" || extension == ".markdown" || options.flag("notes") ||
                       (!options.flag("csv") && NotesDeckImport::questionAnswerText(bytes));
    // Both can be true, and notes then win: a .txt file of question-and-answer lines is read as
    // notes. --csv switches off only the look at the content, so a .md file remains notes.
    const bool csv = extension == ".csv" || extension == ".tsv" || extension == ".txt" || options.flag("csv");
    if (notes || csv) {
        if (int64_t(bytes.size()) > CSVFile::maximumBytes)
            throw CardsError(fileName + " is too big to be a file of cards");
        CSVFile decoded(bytes, fileName);
        if (notes) decoded = NotesDeckImport::csvFile(decoded, deck);
        return emit(importCSVFile(decoded, std::nullopt, options, pushed));
    }
    // Whatever is neither notes nor CSV is taken as a JSON batch, including standard input with no
    // telling option or content.
    importBatch(bytes, load());
}

// The name decides first, then the bytes, which catches a workbook with a misleading extension or
// none.
bool Run::spreadsheet(const std::string& extension, std::string_view bytes) {
    for (const char* named : {".xlsx", ".xlsm", ".xls", ".ods", ".numbers"})
        if (extension == named) return true;
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return true; // the older binary workbook
    // Newer workbooks are ZIP archives, and so are many other files, so the signature alone proves
    // nothing. Entry names are stored uncompressed, which lets the start of the archive be
    // searched for a workbook folder or the OpenDocument type. Only the first 4096 bytes are
    // searched, and a shorter input is searched whole.
    if (!bytes.starts_with("PK\x03\x04")) return false;
    const std::string_view head = bytes.substr(0, 4096);
    return head.find("xl/") != std::string_view::npos ||
           head.find("application/vnd.oasis.opendocument.spreadsheet") != std::string_view::npos;
}

std::string Run::readInput(const std::string& name, bool read) {
    // Only a regular file is read, so a FIFO or a device never blocks or floods the run.
    struct stat info {};
    // stat follows links, so a link to a regular file passes. Exactly 256 MB is still accepted,
    // one byte more is not. Every refusal gives the same message.
    if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 256LL * 1024 * 1024 ||
        ::access(name.c_str(), R_OK) != 0)
        throw CardsError("could not read " + name);
    // With `read` false the call is only a check, for files that another reader opens by path.
    if (!read) return {};
    // The file can still fail to read after the checks, for instance if it is removed in between;
    // that failure is reported in the same words as the others.
    try {
        return readFile(name);
    } catch (const std::exception&) {
        throw CardsError("could not read " + name);
    }
}

} // namespace vellorin::CardsCLI
