// Planning an import row by row.
#include "core/csv/CSVImportPlan.hpp"

#include "core/base/Text.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/CardText.hpp"
#include "core/csv/InlineMarkup.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>

namespace vellorin::CSVImport {

namespace {

// Decides what importing each row would do, without changing the store. plan() takes rows already
// split, settles deck, note type and fields for each, refuses those that cannot become a card, and
// then compares the question with the store through the index from duplicateIndex and with earlier
// rows of the file. The outcome it records drives the Plan methods, which filter the rows by it
// through rowsWhere. merged() defines what an update would leave in a card, and oversizedField and
// controlInField word the refusal of a field value.
std::vector<const Plan::Row*> rowsWhere(const Plan& plan, auto&& keep) {
    // The pointers lead into plan.rows, so they are good only while that plan lives and its rows
    // are not moved or added to.
    std::vector<const Plan::Row*> out;
    for (const Plan::Row& row : plan.rows)
        if (keep(row.outcome.kind)) out.push_back(&row);
    return out;
}

// An absent column and a row too short to reach it both read as an empty cell, which lets plan()
// fall back to the settings in either case.
std::string cellTrimmed(const CSVFile::Row& row, std::optional<int> column) {
    if (!column || *column >= static_cast<int>(row.cells.size())) return {};
    return text::trimmed(row.cells[*column]);
}

} // namespace

std::vector<const Plan::Row*> Plan::adding() const {
    return rowsWhere(*this, [](auto kind) { return kind == Outcome::Kind::add; });
}
std::vector<const Plan::Row*> Plan::updating() const {
    return rowsWhere(*this, [](auto kind) { return kind == Outcome::Kind::update; });
}
std::vector<const Plan::Row*> Plan::alreadyThere() const {
    return rowsWhere(*this, [](auto kind) {
        return kind == Outcome::Kind::unchanged || kind == Outcome::Kind::exists || kind == Outcome::Kind::repeats;
    });
}
std::vector<const Plan::Row*> Plan::problems() const {
    return rowsWhere(*this, [](auto kind) { return kind == Outcome::Kind::problem; });
}

// Counts cards, not rows, and only those of added rows; updated rows bring nothing to this total.
int64_t Plan::newCards() const {
    int64_t total = 0;
    for (const Row* row : adding())
        total += row->cards;
    return total;
}

// Names each deck once in order of first appearance, with the decks of all added rows before those
// found only in updated ones. Rows that are skipped or have problems contribute none.
std::vector<std::string> Plan::decks() const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& list : {adding(), updating()})
        for (const Row* row : list)
            if (seen.insert(row->deck).second) out.push_back(row->deck);
    return out;
}

// An empty new value never erases an old one: Front "a" and Back "" over Front "b" and Back "c"
// give "a" and "c". With no existing fields, the result holds just the non-empty ones.
FieldMap merged(const FieldMap& fields, const FieldMap* existing) {
    FieldMap out = existing ? *existing : FieldMap{};
    for (const auto& [name, value] : fields)
        if (!value.empty()) out[name] = value;
    return out;
}

Authoring::DuplicateIndex duplicateIndex(const Store& store) {
    std::vector<NotetypeMeta> notetypes;
    for (const auto& creatable : store.creatableNotetypes())
        notetypes.push_back(creatable.meta);
    return Authoring::DuplicateIndex(store.cards, notetypes);
}

// Each source row after the optional row of names yields exactly one planned row, whether good or
// a problem, in file order. The rows should come from file.rows() with settings.separator, since
// the "#columns:" names are split with that separator here.
Plan plan(const CSVFile& file, const std::vector<CSVFile::Row>& rows, const Settings& settings, const Store& store,
          const Authoring::DuplicateIndex& index) {
    Plan result;
    result.names = file.namedColumns(settings.separator);
    // The "#columns:" line takes precedence over a first row of names, but that first row is still
    // left out of the planning below.
    if (!result.names && settings.firstRowNames && !rows.empty()) result.names = rows.front().cells;
    for (const auto& row : rows)
        result.width = std::max<int64_t>(result.width, static_cast<int64_t>(row.cells.size()));

    const size_t first = settings.firstRowNames && !rows.empty() ? 1 : 0;
    const auto settingsType = store.notetypes.find(std::to_string(settings.notetypeID));
    // A null here is not yet an error, because a row may name its own note type; it becomes a
    // problem only for rows that do not. The same goes for an unusable settings deck.
    const NotetypeMeta* settingsNotetype = settingsType == store.notetypes.end() ? nullptr : &settingsType->second;
    const std::optional<std::string> settingsDeck = Authoring::cleanedDeckName(settings.deck);
    // This vector must outlive the loop, since `notetype` may point into it. Without a note type
    // column every type cell is empty, so the list is never searched.
    const std::vector<Store::CreatableNotetype> creatable =
        file.header.notetypeColumn ? store.creatableNotetypes() : std::vector<Store::CreatableNotetype>{};
    const std::set<int> reserved = file.header.reserved();
    // Note type name, then question key, then the line of the first row that asked it.
    std::unordered_map<std::string, std::unordered_map<std::string, int>> seen;
    result.rows.reserve(rows.size() - first);

    for (size_t r = first; r < rows.size(); ++r) {
        const CSVFile::Row& source = rows[r];
        // Builds a fresh row from the settings and shows the first cell as the question. It does
        // not leave the iteration, so each call must be followed by `continue`.
        const auto problem = [&](std::string text) {
            Plan::Row row;
            row.line = source.line;
            row.deck = settings.deck;
            row.notetypeID = settings.notetypeID;
            row.outcome = Plan::Outcome::problemOf(std::move(text));
            row.question = source.cells.empty() ? std::string() : source.cells.front();
            result.rows.push_back(std::move(row));
        };

        std::string deck;
        const std::string deckCell = cellTrimmed(source, file.header.deckColumn);
        if (!deckCell.empty()) {
            auto clean = Authoring::cleanedDeckName(deckCell);
            // A bad deck cell does not fall back to the settings deck, which would put cards where
            // the row did not ask for them.
            if (!clean) {
                problem("\u201C" + deckCell + "\u201D is not a deck name");
                continue;
            }
            deck = std::move(*clean);
        } else if (settingsDeck) {
            deck = *settingsDeck;
        } else {
            problem("choose a deck to put the cards in");
            continue;
        }

        const NotetypeMeta* notetype = settingsNotetype;
        int64_t notetypeID = settings.notetypeID;
        const std::map<std::string, int>* mapping = &settings.columns;
        std::map<std::string, int> positional;
        const std::string typeCell = cellTrimmed(source, file.header.notetypeColumn);
        if (!typeCell.empty()) {
            const std::string wanted = text::lowercased(typeCell);
            const auto found = std::find_if(creatable.begin(), creatable.end(), [&](const auto& candidate) {
                return text::lowercased(candidate.meta.name) == wanted;
            });
            if (found == creatable.end()) {
                problem("a " + typeCell + " note \u2014 only Basic and Cloze cards can be written here");
                continue;
            }
            notetype = &found->meta;
            notetypeID = found->id;
            // The column mapping in the settings belongs to another note type, so this type's
            // fields are filled from left to right, skipping reserved columns. With deck and type
            // in columns 0 and 1, the first two fields take columns 2 and 3.
            if (notetypeID != settings.notetypeID) {
                size_t next = 0;
                for (int column = 0; column < static_cast<int>(source.cells.size()) && next < notetype->fields.size();
                     ++column)
                    if (!reserved.contains(column)) positional[notetype->fields[next++]] = column;
                mapping = &positional;
            }
        } else if (!notetype) {
            problem("choose a card type");
            continue;
        }

        Plan::Row row;
        row.line = source.line;
        row.deck = std::move(deck);
        row.notetypeID = notetypeID;
        for (const std::string& name : notetype->fields) {
            // Every field of the note type gets an entry, left empty when it is unmapped, mapped
            // to a negative column or beyond the end of a short row.
            const auto column = mapping->find(name);
            if (column != mapping->end() && column->second >= 0 &&
                column->second < static_cast<int>(source.cells.size()))
                row.fields[name] = field(source.cells[column->second], settings.html, settings.formatting);
            else
                row.fields[name];
        }

        // Checked after field() has converted the cell, so the limit applies to the text that
        // would be stored rather than to the text in the file.
        if (auto oversized = oversizedField(row.fields)) {
            problem(*oversized);
            continue;
        }
        const std::string firstName = notetype->fields.empty() ? std::string() : notetype->fields.front();
        const std::string firstValue = notetype->fields.empty() ? std::string() : row.fields[firstName];
        if (firstValue.empty()) {
            problem("nothing in " + firstName + ", and " + firstName + " is what gets asked");
            continue;
        }
        const bool isCloze = notetype->isCloze();
        // Only the first field is searched for clozes; one placed in another field does not save
        // the row.
        if (isCloze && CardText::clozeOrdinals(firstValue).empty()) {
            problem("no {{c1::\u2026}} in " + firstName + ", so there is nothing to hide \u2014 is it a Basic card?");
            continue;
        }

        const std::string key = Authoring::questionKey(firstValue);
        const std::vector<int64_t> matches = index.matchesKey(key, notetype->name);
        auto& seenOfType = seen[notetype->name];
        // An empty key identifies no question, so such rows are never taken for repeats of one
        // another.
        const auto earlier = key.empty() ? seenOfType.end() : seenOfType.find(key);
        if (settings.existing != Settings::Existing::add && earlier != seenOfType.end()) {
            row.outcome = Plan::Outcome::repeats(earlier->second);
        } else if (matches.empty()) {
            row.outcome = Plan::Outcome::add();
        } else if (settings.existing == Settings::Existing::skip) {
            row.outcome = Plan::Outcome::exists(matches.front());
        } else if (settings.existing == Settings::Existing::update) {
            std::vector<int64_t> changing;
            for (int64_t id : matches) {
                const BundleCard* card = store.card(id);
                if (!card) continue;
                // Compares with the merged fields, so a blank cell alone does not make a card
                // count as changed.
                if (merged(row.fields, &card->fields) != card->fields) changing.push_back(id);
            }
            row.outcome = changing.empty() ? Plan::Outcome::unchanged(matches.front())
                                           : Plan::Outcome::update(std::move(changing));
        } else {
            row.outcome = Plan::Outcome::add();
        }
        // Must come after the lookup, or the row would find itself. try_emplace keeps the first
        // line, so a third occurrence also points to the first; problem rows never get here and
        // are not remembered.
        if (!key.empty()) seenOfType.try_emplace(key, source.line);

        const CardText::Derived derived = CardText::derive(row.fields, notetype->fields, notetype->name, 0, isCloze);
        row.question = derived.question;
        row.answer = derived.answer;
        row.askable = derived.voiceEligible && !derived.question.empty() && !derived.answer.empty();
        row.cards = static_cast<int64_t>(Authoring::ordinals(*notetype, row.fields).size());
        result.rows.push_back(std::move(row));
    }
    if (!result.rows.empty()) {
        // In range because a planned row exists only if `rows` reaches past the names row.
        const size_t at = first;
        // The sample is the cells of the first planned row.
        result.sample = rows[at].cells;
    }
    return result;
}

// Measures UTF-8 bytes, so an accented letter counts as two or more; a value of exactly the
// maximum passes. Reports only the first field that is too big.
std::optional<std::string> oversizedField(const FieldMap& fields) {
    for (const auto& [name, value] : fields)
        if (value.size() > maximumFieldBytes)
            return fmt::format("{} holds {} bytes, more than the {} a field can hold", name, value.size(),
                               maximumFieldBytes);
    return std::nullopt;
}

// Stops at the first field with a forbidden control, so after a correction the fields must be
// checked again to find any others.
std::optional<std::string> controlInField(const FieldMap& fields) {
    for (const auto& [name, value] : fields)
        if (const auto control = text::firstControl(value))
            return fmt::format("{} holds the control character {}, which a field cannot hold (tab and line feed "
                               "can be used); take it out",
                               name, text::codePointName(*control));
    return std::nullopt;
}

} // namespace vellorin::CSVImport
