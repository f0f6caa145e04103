// Building content-log lines for notes, cards and decks. Deck membership and
// name equality follow the collection's deck rules (canonically equivalent
// names are one deck), so what an edit touches is what the store shows.
#include "core/content/Authoring.hpp"

#include "core/base/Text.hpp"
#include "core/collection/DeckName.hpp"
#include "core/collection/ISO.hpp"
#include "core/content/CardText.hpp"
#include "core/content/DuplicateIndex.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <set>

namespace vellorin::Authoring {

namespace {

// Turns edits of notes, cards and decks into content-log lines for the caller to store, and turns
// a create line back into a card. Both forms of create share createLines and differ only in how
// ids are minted; update works out what changed and, for cloze notes, which cards the new text
// adds, drops or brings back. Deck edits match names by canonical form, and cleanDeckName throws
// on a bad new name before any line is made. A rename declares the new name first and deletes the
// old one last.
const std::string emptyNameText = "a deck name cannot be empty, and \"::\" must have a name on both sides";

bool sameDeck(std::string_view left, std::string_view right) {
    return left == right || canonicalDeckName(left) == canonicalDeckName(right);
}

ContentRecord cardLine(int64_t cardID, std::string_view op, double at) {
    ContentRecord record;
    record.ts = at;
    record.iso = ContentRecord::isoText(at);
    record.kind = "card";
    record.card_id = cardID;
    record.op = std::string(op);
    return record;
}

// The pointer leads into notetypes, so it is good only while that entry stays in the map. Null
// means the card has no note type id or the map does not hold it.
const NotetypeMeta* notetypeOf(const BundleCard& card, const Notetypes& notetypes) {
    if (!card.notetype_id) return nullptr;
    const auto found = notetypes.find(std::to_string(*card.notetype_id));
    return found == notetypes.end() ? nullptr : &found->second;
}

// What follows `deck` in `home` when home is the deck or one of its
// sub-decks ("" or "::Sub"), compared canonically; none otherwise.
std::optional<std::string> subPath(std::string_view deck, std::string_view home) {
    // Bytes are tried first, which keeps the rest as written: deck "A" and home "A::B" give "::B".
    // For home "AB" the rest "B" does not start with "::", so the canonical test decides.
    if (home.starts_with(deck)) {
        const std::string_view rest = home.substr(deck.size());
        if (rest.empty() || rest.starts_with("::")) return std::string(rest);
    }
    if (!DeckFilter(std::string(deck)).contains(home)) return std::nullopt;
    // An offset in the written name need not fit another spelling of the deck, so both are made
    // canonical before the cut, and the rest comes back in canonical form.
    return canonicalDeckName(home).substr(canonicalDeckName(deck).size());
}

} // namespace

TakenIDs takenIDs(const std::vector<BundleCard>& cards) {
    TakenIDs taken;
    taken.reserve(cards.size() * 2);
    for (const auto& card : cards) {
        taken.insert(card.cid);
        taken.insert(card.nid);
    }
    return taken;
}

int64_t mintID(const TakenIDs& taken, double at) {
    const double millis = std::trunc(at * 1000.0);
    // Checked before the cast, which is undefined for a double outside the range; 2^63 itself is
    // already too large. Written as a negation so that NaN, for which both comparisons are false,
    // throws as well.
    if (!(millis >= -9223372036854775808.0 && millis < 9223372036854775808.0))
        throw std::invalid_argument("mintID needs a finite time within the 64-bit millisecond range");
    auto id = static_cast<int64_t>(millis);
    while (taken.contains(id))
        ++id;
    return id;
}

std::vector<int64_t> ordinals(const NotetypeMeta& notetype, const FieldMap& fields) {
    if (notetype.isCloze() || notetype.name == "Image Occlusion") {
        std::string_view first;
        if (!notetype.fields.empty())
            if (const auto found = fields.find(notetype.fields.front()); found != fields.end())
                first = found->second;
        const auto numbers = CardText::clozeOrdinals(first);
        // The set removes repeats and sorts: cloze numbers 2, 1, 2 give ordinals 0 and 1. A text
        // without numbers still yields ordinal 0.
        const std::set<int64_t> unique(numbers.begin(), numbers.end());
        if (unique.empty()) return {0};
        std::vector<int64_t> result;
        for (int64_t number : unique)
            result.push_back(number - 1);
        return result;
    }
    if (notetype.templates.empty()) return {0};
    std::vector<int64_t> result;
    for (const auto& tmpl : notetype.templates)
        result.push_back(tmpl.ord);
    std::sort(result.begin(), result.end());
    return result;
}

int64_t Minter::mint(double at) {
    // With an empty set mintID only converts to milliseconds. Two calls at 5.0 seconds on a fresh
    // minter with nothing taken give 5000 and then 5001, as next has moved on; a call with an
    // earlier time also continues from next, so the ids of one minter keep rising.
    int64_t id = std::max(mintID({}, at), next);
    while (taken.contains(id))
        ++id;
    taken.insert(id);
    next = id + 1;
    return id;
}

namespace {

template <typename Mint>
std::vector<ContentRecord> createLines(std::string_view deck, int64_t notetypeID, const NotetypeMeta& notetype,
                                       const FieldMap& fields, double at, Mint mint) {
    // Cleaned before the first mint, so that a name that throws uses up no id of a Minter.
    const std::string cleaned = cleanDeckName(deck);
    const int64_t noteID = mint();
    std::vector<ContentRecord> lines;
    for (int64_t ord : ordinals(notetype, fields)) {
        ContentRecord line = cardLine(mint(), "create", at);
        line.note_id = noteID;
        line.deck = cleaned;
        line.notetype_id = notetypeID;
        line.ord = ord;
        line.fields = fields;
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

std::vector<ContentRecord> create(std::string_view deck, int64_t notetypeID, const NotetypeMeta& notetype,
                                  const FieldMap& fields, const TakenIDs& taken, double at) {
    // The ids minted here are kept apart rather than in a copy of `taken`, which
    // holds every id of the collection: copying it made each new note cost the
    // whole collection.
    std::vector<int64_t> minted;
    return createLines(deck, notetypeID, notetype, fields, at, [&] {
        // mintID gives the same start on each call, as `taken` does not change here, and the loop
        // steps past the ids already minted. It tests `taken` again because the next number may be
        // in use: with 5001 taken, 5.0 seconds gives 5000 and then 5002.
        int64_t id = mintID(taken, at);
        while (taken.contains(id) || std::find(minted.begin(), minted.end(), id) != minted.end())
            ++id;
        minted.push_back(id);
        return id;
    });
}

// The ids stay in the minter's taken set, so the next note skips them. The form above records
// nothing: its caller must add the new ids to `taken` before the next call, or the same ones can
// come out again.
std::vector<ContentRecord> create(std::string_view deck, int64_t notetypeID, const NotetypeMeta& notetype,
                                  const FieldMap& fields, Minter& minter, double at) {
    return createLines(deck, notetypeID, notetype, fields, at, [&] { return minter.mint(at); });
}

// `fields` must be the note's full set: ordinals are read from it and new cards are created with
// it, though update lines carry only what differs. A name absent from it is not reported as
// removed.
std::vector<ContentRecord> update(const BundleCard& card, const std::vector<BundleCard>& siblings,
                                  const FieldMap& fields, std::string_view deck, const NotetypeMeta* notetype,
                                  const TakenIDs& taken, double at) {
    FieldMap changed;
    for (const auto& [name, value] : fields) {
        const auto current = card.fields.find(name);
        if (current == card.fields.end() || current->second != value) changed.emplace(name, value);
    }
    // The card's own deck stays as it is written; only a new name is cleaned.
    const bool deckChanges = deck != card.home_deck;
    const std::string newDeck = deckChanges ? cleanDeckName(deck) : card.home_deck;

    std::vector<ContentRecord> lines;
    if ((!changed.empty() || deckChanges) && !siblings.empty()) {
        for (const auto& sibling : siblings) {
            ContentRecord line = cardLine(sibling.cid, "update", at);
            if (deckChanges) line.deck = newDeck;
            if (!changed.empty()) line.fields = changed;
            lines.push_back(std::move(line));
        }
    }

    if (notetype && notetype->isCloze()) {
        const std::vector<int64_t> wantedList = ordinals(*notetype, fields);
        const std::set<int64_t> wanted(wantedList.begin(), wantedList.end());
        // Deleted cards count as present, so their numbers get no second card below; such a card
        // can only be restored.
        std::set<int64_t> present;
        for (const auto& sibling : siblings)
            if (sibling.ord) present.insert(*sibling.ord);
        // A number the old text had dropped retired its card; typing it back
        // brings that card back, with its history, rather than leaving the
        // number in the text with nothing to ask it.
        const std::vector<int64_t> hadList = ordinals(*notetype, card.fields);
        const std::set<int64_t> had(hadList.begin(), hadList.end());
        // Old text with cloze 1 and new text with 1 and 2 give had {0} and wanted {0, 1}, so a
        // deleted card of ordinal 1 comes back. A card deleted while its number stood in the old
        // text stays deleted.
        std::vector<ContentRecord> restores;
        for (const auto& sibling : siblings)
            if (sibling.deleted && sibling.ord && wanted.contains(*sibling.ord) && !had.contains(*sibling.ord))
                restores.push_back(cardLine(sibling.cid, "restore", at));

        // A copy that grows with each new card; without it two numbers added in one edit would get
        // the same id.
        TakenIDs working = taken;
        for (int64_t ord : wanted) {
            if (present.contains(ord)) continue;
            const int64_t cardID = mintID(working, at);
            working.insert(cardID);
            ContentRecord line = cardLine(cardID, "create", at);
            line.note_id = card.nid;
            line.deck = newDeck;
            line.notetype_id = card.notetype_id;
            line.ord = ord;
            line.fields = fields;
            lines.push_back(std::move(line));
        }
        for (int64_t ord : present) {
            if (wanted.contains(ord)) continue;
            // A card already deleted is left alone: deleted again with every edit, it would win over
            // another device's restore that this one has not read yet.
            for (const auto& sibling : siblings)
                if (sibling.ord == ord && !sibling.deleted) lines.push_back(cardLine(sibling.cid, "delete", at));
        }
        for (auto& line : restores)
            lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<BundleCard> card(const ContentRecord& record, const Notetypes& notetypes,
                               const std::optional<std::string>& preset) {
    if (!record.card_id || !record.deck) return std::nullopt;
    // Its time is the card's first due date: one past every date (a peer's
    // clock or file gone wrong) would fail the whole load.
    if (!ISO::writable(record.ts)) return std::nullopt;
    BundleCard card;
    card.cid = *record.card_id;
    card.nid = record.note_id.value_or(*record.card_id);
    card.home_deck = *record.deck;
    card.notetype = "Basic";
    if (record.notetype_id)
        if (const auto found = notetypes.find(std::to_string(*record.notetype_id)); found != notetypes.end())
            card.notetype = found->second.name;
    card.notetype_id = record.notetype_id;
    card.ord = record.ord.value_or(0);
    card.preset = preset;
    if (record.fields) card.fields = *record.fields;
    card.suspended = false;
    card.reviews = 0;
    card.deleted = false;
    card.state.state = 1;
    card.state.step = 0;
    card.state.due = ContentRecord::isoText(record.ts);
    // Comes last because it reads the fields, note type and ordinal set above.
    rederive(card, notetypes);
    return card;
}

// Has to run again after a change to the fields, note type or ordinal, since the results are
// stored in the card. A card of an unknown type is derived with no field names and as not cloze.
void rederive(BundleCard& card, const Notetypes& notetypes) {
    static const std::vector<std::string> noFieldNames;
    const NotetypeMeta* notetype = notetypeOf(card, notetypes);
    CardText::Derived derived =
        CardText::derive(card.fields, notetype ? notetype->fields : noFieldNames, card.notetype,
                         card.ord.value_or(0), notetype ? notetype->isCloze() : false);
    card.spoken_question = std::move(derived.question);
    card.expected_answer = std::move(derived.answer);
    card.voice_eligible = derived.voiceEligible;
}

std::string cleanDeckName(std::string_view name) {
    size_t levels = 1;
    // Counted before any part is built, so too many levels is the error reported even when parts
    // are empty as well. The search resumes two bytes on: "A::B" has 2 levels and "A::::B" has 3,
    // the middle one empty.
    for (size_t at = name.find("::"); at != std::string_view::npos; at = name.find("::", at + 2)) ++levels;
    if (levels > deckNameMaxLevels)
        throw DeckError(DeckError::Kind::tooLong,
                        fmt::format("a deck name can have at most {} levels (\"A::B\" has 2), not {}",
                                    deckNameMaxLevels, levels));
    std::string cleaned;
    for (size_t from = 0;;) {
        const size_t at = name.find("::", from);
        // "A :: B" cleans to "A::B", while "A:::B" splits into "A" and ":B". An empty name has one
        // empty part and so throws too.
        const std::string part =
            text::trimmed(name.substr(from, at == std::string_view::npos ? name.npos : at - from));
        if (part.empty()) throw DeckError(DeckError::Kind::emptyName, emptyNameText);
        if (from > 0) cleaned += "::";
        cleaned += part;
        if (at == std::string_view::npos) break;
        from = at + 2;
    }
    // Counts code points by leaving out UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" is
    // one character. White space trimmed above does not count against the limit.
    const size_t characters = size_t(std::count_if(cleaned.begin(), cleaned.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    if (characters > deckNameMaxCharacters)
        throw DeckError(DeckError::Kind::tooLong, fmt::format("a deck name can be at most {} characters long, not {}",
                                                              deckNameMaxCharacters, characters));
    return cleaned;
}

std::optional<std::string> cleanedDeckName(std::string_view name) {
    try {
        return cleanDeckName(name);
    } catch (const DeckError&) {
        return std::nullopt;
    }
}

std::vector<ContentRecord> createDeck(std::string_view name, const std::vector<std::string>& existing,
                                      double at) {
    const std::string cleaned = cleanDeckName(name);
    for (const auto& deck : existing)
        if (sameDeck(deck, cleaned)) throw DeckError(DeckError::Kind::exists, cleaned + " already exists");
    return {ContentRecord::deckLine(cleaned, "create", at)};
}

std::vector<ContentRecord> deleteDeck(std::string_view deck, const std::vector<BundleCard>& cards, double at,
                                      const std::set<std::string>& declaredDecks) {
    // The filter covers sub-decks, so a live card in "A::B" blocks the deletion of "A".
    const DeckFilter filter{std::string(deck)};
    const auto count = std::count_if(cards.begin(), cards.end(), [&](const BundleCard& card) {
        return !card.deleted && filter.contains(card.home_deck);
    });
    if (count > 0)
        throw DeckError(DeckError::Kind::holdsCards,
                        fmt::format("{} still holds {} card{} \u2014 move or delete them first", deck, count,
                                    count == 1 ? "" : "s"));
    std::vector<ContentRecord> lines{ContentRecord::deckLine(deck, "delete", at)};
    for (const std::string& declared : declaredDecks)
        if (const auto rest = subPath(deck, declared); rest && !rest->empty())
            lines.push_back(ContentRecord::deckLine(declared, "delete", at));
    return lines;
}

std::vector<ContentRecord> renameDeck(std::string_view from, std::string_view to,
                                      const std::vector<BundleCard>& cards, double at,
                                      const std::set<std::string>& declaredDecks) {
    const std::string cleaned = cleanDeckName(to);
    // Without this return the last line would delete the very deck that the first one declares. A
    // `to` that names a different existing deck is not refused; the cards join it.
    if (sameDeck(cleaned, from)) return {};
    std::vector<ContentRecord> lines{ContentRecord::deckLine(cleaned, "create", at)};
    for (const auto& card : cards) {
        const auto rest = subPath(from, card.home_deck);
        if (!rest) continue;
        ContentRecord line = cardLine(card.cid, "update", at);
        // Renaming "A" to "X" turns home "A::B" into "X::B"; a card in "A" itself has an empty
        // rest and gets "X".
        line.deck = cleaned + *rest;
        lines.push_back(std::move(line));
    }
    for (const std::string& declared : declaredDecks) {
        const auto rest = subPath(from, declared);
        if (!rest || rest->empty()) continue;
        lines.push_back(ContentRecord::deckLine(cleaned + *rest, "create", at));
        lines.push_back(ContentRecord::deckLine(declared, "delete", at));
    }
    lines.push_back(ContentRecord::deckLine(from, "delete", at));
    return lines;
}

std::vector<ContentRecord> renamedDeckSettings(std::string_view from, std::string_view to,
                                               const std::map<std::string, DeckOverride>& settings, double at) {
    std::vector<ContentRecord> lines;
    // The keys of `settings` are compared with this as they stand, so they have to be canonical
    // names already.
    const std::string old = canonicalDeckName(from);
    for (const auto& [deck, own] : settings) {
        // The "::" in the prefix keeps the settings of "AB" out of a rename of "A".
        if (deck != old && !deck.starts_with(old + "::")) continue;
        const std::string renamed = std::string(to) + deck.substr(old.size());
        if (settings.contains(canonicalDeckName(renamed))) continue;
        ContentRecord line = ContentRecord::deckLine(renamed, "", at);
        // With no op the line neither creates nor deletes the deck; it only carries settings.
        line.op.reset();
        line.new_per_day = own.newPerDay;
        line.reviews_per_day = own.reviewsPerDay;
        line.walk_new = own.walkNew;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<BundleCard> duplicates(std::string_view question, const NotetypeMeta& notetype,
                                   const std::vector<BundleCard>& cards) {
    const std::string wanted = questionKey(question);
    // An empty key asks nothing, and comparing it could match cards whose first field is empty or
    // missing.
    if (wanted.empty() || notetype.fields.empty()) return {};
    const std::string& firstField = notetype.fields.front();
    std::vector<BundleCard> found;
    std::unordered_set<int64_t> notes;
    for (const auto& card : cards) {
        // A note enters `notes` once one of its cards has matched, so its other cards are passed
        // over and it is listed once.
        if (card.deleted || card.notetype != notetype.name || notes.contains(card.nid)) continue;
        const auto field = card.fields.find(firstField);
        if (questionKey(field == card.fields.end() ? std::string_view() : std::string_view(field->second)) != wanted)
            continue;
        notes.insert(card.nid);
        found.push_back(card);
    }
    return found;
}

} // namespace vellorin::Authoring
