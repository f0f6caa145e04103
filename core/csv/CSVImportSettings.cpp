// Suggesting import settings and the column mapping.
#include "core/csv/CSVImportSettings.hpp"

#include "core/base/Text.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/CardText.hpp"
#include "core/store/Store.hpp"

#include <algorithm>

namespace vellorin::CSVImport {

namespace {

// Tries the note type the file's header names, then a cloze type, then the one called Basic, then
// the first candidate; a header name that matches nothing falls through. The result points into
// `candidates`, so that vector must outlive it. It is null only when there are no candidates.
const Store::CreatableNotetype* chooseNotetype(const CSVFile& file, const std::vector<CSVFile::Row>& sample,
                                               const std::vector<Store::CreatableNotetype>& candidates) {
    if (file.header.notetype) {
        const std::string wanted = text::lowercased(*file.header.notetype);
        for (const auto& candidate : candidates)
            if (text::lowercased(candidate.meta.name) == wanted) return &candidate;
    }
    const auto cloze = std::find_if(candidates.begin(), candidates.end(),
                                    [](const auto& candidate) { return candidate.meta.isCloze(); });
    if (cloze != candidates.end()) {
        int64_t firstCells = 0, withDeletion = 0;
        for (const auto& row : sample) {
            if (row.cells.empty()) continue;
            ++firstCells;
            if (!CardText::clozeOrdinals(row.cells.front()).empty()) ++withDeletion;
        }
        // At least half of the first cells must hold a deletion: 2 of 4 passes (4 >= 4), 2 of 5
        // does not (4 < 5). The count test keeps an empty sample from passing as 0 >= 0.
        if (firstCells > 0 && 2 * withDeletion >= firstCells) return &*cloze;
    }
    const auto basic = std::find_if(candidates.begin(), candidates.end(),
                                    [](const auto& candidate) { return candidate.meta.name == "Basic"; });
    if (basic != candidates.end()) return &*basic;
    return candidates.empty() ? nullptr : &candidates.front();
}

// A header deck that cannot be cleaned into a usable name is passed over. Next come the deck the
// sheet was opened for, the home deck of the undeleted card with the highest id, and the first
// known deck name.
std::string suggestedDeck(const CSVFile& file, const Store& store, const std::optional<std::string>& deck) {
    if (file.header.deck)
        if (auto header = Authoring::cleanedDeckName(*file.header.deck)) return *header;
    if (deck) return *deck;
    const BundleCard* newest = nullptr;
    for (const BundleCard& card : store.cards)
        if (!card.deleted && (!newest || card.cid > newest->cid)) newest = &card;
    if (newest) return newest->home_deck;
    const std::vector<std::string> names = store.deckNames();
    if (!names.empty()) return names.front();
    return "Default";
}

} // namespace

std::string_view Settings::rawValue(Existing existing) {
    switch (existing) {
    case Existing::skip: return "skip";
    case Existing::update: return "update";
    case Existing::add: return "add";
    }
    return "skip";
}

// Searches through rawValue, so the two directions cannot drift apart. The match is exact: "Skip"
// gives none.
std::optional<Settings::Existing> Settings::existingFromRawValue(std::string_view text) {
    for (Existing existing : {Existing::skip, Existing::update, Existing::add})
        if (rawValue(existing) == text) return existing;
    return std::nullopt;
}

// Order matters here: the separator decides how the sample is split, and suggestedColumns reads
// the separator, note type and first-row setting from this object, so it comes last.
Settings Settings::suggested(const CSVFile& file, const Store& store, const std::optional<std::string>& deck) {
    Settings settings;
    settings.separator = file.guessedSeparator();
    const std::vector<CSVFile::Row> sample = file.rows(settings.separator, 200);
    const std::vector<Store::CreatableNotetype> candidates = store.creatableNotetypes();
    const Store::CreatableNotetype* notetype = chooseNotetype(file, sample, candidates);

    if (file.header.columns || sample.empty())
        settings.firstRowNames = false;
    else
        settings.firstRowNames =
            CSVFile::namesColumns(sample.front().cells, notetype ? notetype->meta.fields : std::vector<std::string>{});
    // An explicit header value wins even when it is false; the body is searched for markup only
    // without one.
    settings.html = file.header.html ? *file.header.html : CSVFile::markup().contains(file.body);
    settings.formatting = true;
    settings.deck = suggestedDeck(file, store, deck);
    settings.notetypeID = notetype ? notetype->id : 0;
    settings.existing = Existing::skip;
    settings.columns = settings.suggestedColumns(file, sample, store);
    return settings;
}

// Matches columns to fields by name, ignoring case, and goes by position only when no name matched
// at all. An unknown note type gives an empty mapping, and columns the header reserves are left
// out.
std::map<std::string, int> Settings::suggestedColumns(const CSVFile& file, const std::vector<CSVFile::Row>& rows,
                                                      const Store& store) const {
    std::map<std::string, int> mapping;
    const auto notetype = store.notetypes.find(std::to_string(notetypeID));
    if (notetype == store.notetypes.end()) return mapping;
    const std::vector<std::string>& fields = notetype->second.fields;
    const std::set<int> reserved = file.header.reserved();

    std::optional<std::vector<std::string>> names = file.namedColumns(separator);
    if (!names && firstRowNames && !rows.empty()) names = rows.front().cells;
    if (names) {
        std::vector<std::string> lowerFields;
        for (const std::string& field : fields)
            lowerFields.push_back(text::lowercased(field));
        for (int column = 0; column < static_cast<int>(names->size()); ++column) {
            if (reserved.contains(column)) continue;
            const std::string name = text::lowercased(trimSpacesAndTabs((*names)[column]));
            for (size_t f = 0; f < fields.size(); ++f)
                if (lowerFields[f] == name) {
                    // Keeps the leftmost column when two carry the same name.
                    mapping.try_emplace(fields[f], column);
                    break;
                }
        }
        if (!mapping.empty()) return mapping;
    }

    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.cells.size());
    size_t next = 0;
    // Fields are filled in order, stepping over reserved columns: with three columns and column 0
    // reserved, the first field takes 1 and the second takes 2.
    for (int column = 0; column < static_cast<int>(width) && next < fields.size(); ++column)
        if (!reserved.contains(column)) mapping[fields[next++]] = column;
    return mapping;
}

} // namespace vellorin::CSVImport
