// Writing and undoing an import as content-log lines.
#include "core/csv/CSVImportWritten.hpp"

#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

namespace vellorin::CSVImport {

// Walks the plan in order. An added row mints one note id and a card id per ordinal; an updated
// row goes through Authoring::update for each listed card. Other outcomes write nothing, and a row
// whose note type is not in the store is skipped.
Written write(const Plan& plan, const Store& store, double at, const std::optional<std::string>& device) {
    Written written;
    // Note ids as well as card ids: a new note must not reuse either.
    Authoring::TakenIDs taken = store.takenIDs();
    taken.reserve(taken.size() + plan.rows.size() * 3);
    written.records.reserve(plan.rows.size() * 2);
    Authoring::Minter minter{taken};
    // Store::siblings scans the collection; an import of many updates asks once per card.
    std::unordered_map<int64_t, std::vector<size_t>> notes;
    // Groups card positions by note on first use, so an import without updates never pays for the
    // scan. Returns copies sorted by ordinal, a missing one counting as 0, with ties left in store
    // order.
    const auto siblingsOf = [&](const BundleCard& card) {
        if (notes.empty())
            for (size_t i = 0; i < store.cards.size(); ++i)
                notes[store.cards[i].nid].push_back(i);
        std::vector<BundleCard> note;
        for (size_t i : notes[card.nid])
            note.push_back(store.cards[i]);
        std::stable_sort(note.begin(), note.end(), [](const BundleCard& left, const BundleCard& right) {
            return left.ord.value_or(0) < right.ord.value_or(0);
        });
        return note;
    };

    for (size_t k = 0; k < plan.rows.size(); ++k) {
        const Plan::Row& row = plan.rows[k];
        // Rows that write nothing still use up their slot: the row at k = 2500 is stamped 2.5 ms
        // after `at`.
        const double rowTime = at + static_cast<double>(k) * rowSpacingSeconds;
        const auto notetype = store.notetypes.find(std::to_string(row.notetypeID));
        if (notetype == store.notetypes.end()) continue;

        if (row.outcome.kind == Plan::Outcome::Kind::add) {
            const int64_t noteID = minter.mint(rowTime);
            const std::string iso = ContentRecord::isoText(rowTime);
            // Taken before the loop, so an added row that yields no ordinals still has an entry,
            // an empty one.
            std::vector<int64_t>& lineCards = written.cardsByLine[row.line];
            for (int64_t ord : Authoring::ordinals(notetype->second, row.fields)) {
                const int64_t cardID = minter.mint(rowTime);
                ContentRecord line;
                line.ts = rowTime;
                line.iso = iso;
                line.kind = "card";
                line.card_id = cardID;
                line.note_id = noteID;
                line.op = "create";
                line.deck = row.deck;
                line.notetype_id = row.notetypeID;
                line.ord = ord;
                line.fields = row.fields;
                written.records.push_back(std::move(line));
                written.added.push_back(cardID);
                lineCards.push_back(cardID);
            }
            ++written.notesAdded;
        } else if (row.outcome.kind == Plan::Outcome::Kind::update) {
            for (int64_t id : row.outcome.cardIDs) {
                const BundleCard* card = store.card(id);
                if (!card) continue;
                const std::vector<BundleCard> siblings = siblingsOf(*card);
                // Starts from the card's own fields, so a blank cell leaves the present value
                // alone instead of clearing it.
                const FieldMap fields = merged(row.fields, &card->fields);
                std::vector<ContentRecord> lines;
                try {
                    lines = Authoring::update(*card, siblings, fields, card->home_deck, &notetype->second, taken,
                                              rowTime);
                } catch (const Authoring::DeckError&) {
                    continue; // a card whose own deck name is unusable is left as it is
                }
                // undo can only put back fields of cards found here, so every sibling is saved,
                // whichever of them the update wrote lines for.
                for (const BundleCard& sibling : siblings)
                    written.before.try_emplace(sibling.cid, sibling.fields);
                for (ContentRecord& line : lines) {
                    if (line.op == "create" && line.card_id) {
                        // Marks the id of a card the update created as used, so that the next
                        // update is given a set that includes it.
                        taken.insert(*line.card_id);
                        written.added.push_back(*line.card_id);
                    }
                    written.records.push_back(std::move(line));
                }
            }
            ++written.notesUpdated;
        }
    }
    if (device)
        for (ContentRecord& line : written.records)
            line.device = device;
    ContentStore::orderAfter(written.records, store.latestContentTs);
    return written;
}

namespace {

// Whether the card's field still holds what the import wrote; true without the card.
bool holdsWhatWasWritten(const Store& now, int64_t cardID, const std::string& name, const std::string& wrote) {
    const BundleCard* card = now.card(cardID);
    if (!card) return true;
    const auto value = card->fields.find(name);
    // An absent field compares as an empty string, in step with undo, which writes an empty string
    // for a field that was absent before the import.
    return (value == card->fields.end() ? std::string() : value->second) == wrote;
}

} // namespace

// Collects note ids in a set, so two changed fields or two changed siblings of one note count
// once. Cards that `now` no longer has are not counted.
int64_t editedSince(const Written& written, const Store& now) {
    std::set<int64_t> notes;
    for (const ContentRecord& line : written.records) {
        if (!line.card_id || line.op != "update" || !line.fields || !written.before.contains(*line.card_id)) continue;
        for (const auto& [name, value] : *line.fields)
            if (!holdsWhatWasWritten(now, *line.card_id, name, value))
                if (const BundleCard* card = now.card(*line.card_id)) notes.insert(card->nid);
    }
    return static_cast<int64_t>(notes.size());
}

// Goes through the records backwards and emits the opposite of each: create gives delete, delete
// gives restore, restore gives delete, and update gives the saved values. All the lines share one
// timestamp. A record without a card id or operation, or an update with no saved fields, yields no
// line.
std::vector<ContentRecord> undo(const Written& written, double at, const Store* now) {
    double latest = -std::numeric_limits<double>::infinity();
    for (const ContentRecord& line : written.records)
        latest = std::max(latest, line.ts);
    // Keeps the undo after the import even when the clock has gone back: with a last line at 100
    // and `at` 99, it is stamped 100.001. Without records, `latest` is minus infinity and `at`
    // stands.
    const double when = std::max(at, latest + 0.001);
    const std::string iso = ContentRecord::isoText(when);

    std::vector<ContentRecord> out;
    for (auto line = written.records.rbegin(); line != written.records.rend(); ++line) {
        if (!line->card_id || !line->op) continue;
        ContentRecord back;
        back.ts = when;
        back.iso = iso;
        back.kind = "card";
        back.card_id = line->card_id;
        back.device = line->device;
        if (*line->op == "create") {
            back.op = "delete";
        } else if (*line->op == "delete") {
            back.op = "restore";
        } else if (*line->op == "restore") {
            back.op = "delete";
        } else if (*line->op == "update" && line->fields) {
            const auto before = written.before.find(*line->card_id);
            if (before == written.before.end()) continue;
            FieldMap fields;
            for (const auto& [name, value] : *line->fields) {
                // Decided field by field, so an edit to one field does not stop the others from
                // going back. Without `now`, every written field goes back.
                if (now && !holdsWhatWasWritten(*now, *line->card_id, name, value)) continue;
                const auto old = before->second.find(name);
                fields[name] = old == before->second.end() ? std::string() : old->second;
            }
            if (fields.empty()) continue;
            back.op = "update";
            back.fields = std::move(fields);
        } else {
            continue;
        }
        out.push_back(std::move(back));
    }
    return out;
}

// Looking for the first record alone is enough because an import goes in as one write: if its
// first line is there, so are the rest. An empty list also returns false.
bool append(const std::vector<ContentRecord>& records, const std::filesystem::path& contentLog) {
    if (records.empty()) return false;
    const ContentRecord& first = records.front();
    for (const ContentRecord& line : ContentStore::decode(contentLog))
        if (line.ts == first.ts && line.card_id == first.card_id && line.op == first.op && line.kind == first.kind &&
            line.device == first.device)
            return false;
    ContentStore::append(records, contentLog);
    return true;
}

} // namespace vellorin::CSVImport
