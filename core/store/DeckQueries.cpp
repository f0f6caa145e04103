// Decks, limits, note types, history and media locations.
#include "core/store/DeckQueries.hpp"

#include "core/base/Config.hpp"
#include "core/base/MediaName.hpp"
#include "core/collection/DeckName.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/media/UserMedia.hpp"
#include "core/store/Corrections.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>
#include <unordered_set>

namespace vellorin {

namespace {

constexpr std::string_view userMediaPrefix = UserMedia::namePrefix;

// Distinct names, canonically equal spellings counting as one (the first met stands for them).
class DistinctNames {
public:
    // A name met before costs a lookup, not a copy: most cards share their deck's name.
    void add(std::string_view name) {
        if (raw.find(name) != raw.end()) return;
        raw.emplace(name);
        if (canonical.emplace(canonicalDeckName(name)).second) kept.emplace_back(name);
    }
    std::vector<std::string> sorted() && {
        sortDeckNames(kept);
        return std::move(kept);
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> raw;
    std::unordered_set<std::string> canonical;
    std::vector<std::string> kept;
};

// A whole decimal number with an optional sign, within the 64-bit range.
std::optional<int64_t> decimalID(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::vector<std::string> DeckQueries::deckNames() const {
    DistinctNames names;
    const auto addWithParents = [&](std::string_view name) {
        for (size_t split = name.find("::"); split != std::string_view::npos;
             split = name.find("::", split + 2))
            names.add(name.substr(0, split));
        names.add(name);
    };
    for (const BundleCard& card : store.cards)
        if (!card.deleted) addWithParents(card.home_deck);
    for (const std::string& declared : store.declaredDecks)
        addWithParents(declared);
    return std::move(names).sorted();
}

std::vector<std::string> DeckQueries::topDecks() const {
    DistinctNames names;
    // Where the places of each top deck's cards are noted, the first present card of each stands for
    // it, met in card order as in the walk over every card.
    if (const auto& noted = store.topDeckPlaces; noted && noted->cardCount == store.cards.size()) {
        std::vector<uint32_t> firsts;
        firsts.reserve(noted->places.size());
        for (const auto& [name, places] : noted->places) {
            const auto present = std::find_if(places.begin(), places.end(),
                                              [&](uint32_t place) { return !store.cards[place].deleted; });
            if (present != places.end()) firsts.push_back(*present);
        }
        std::sort(firsts.begin(), firsts.end());
        for (uint32_t place : firsts)
            names.add(store.cards[place].topDeck());
    } else {
        for (const BundleCard& card : store.cards)
            if (!card.deleted) names.add(card.topDeck());
    }
    for (const std::string& declared : store.declaredDecks)
        names.add(topDeckOf(declared));
    return std::move(names).sorted();
}

int64_t DeckQueries::cardCount(const std::string& deck) const {
    const DeckFilter filter(deck);
    int64_t count = 0;
    store.forEachCardOf(deck, [&](const BundleCard& card) { count += !card.deleted && filter.contains(card.home_deck); });
    return count;
}

std::vector<BundleCard> DeckQueries::cardsIn(const std::optional<std::string>& deck) const {
    const DeckFilter filter(deck);
    std::vector<BundleCard> cards;
    store.forEachCardOf(deck, [&](const BundleCard& card) {
        if (filter.contains(card.home_deck)) cards.push_back(card);
    });
    std::stable_sort(cards.begin(), cards.end(),
                     [](const BundleCard& left, const BundleCard& right) { return left.cid > right.cid; });
    return cards;
}

std::vector<BundleCard> DeckQueries::siblings(const BundleCard& card) const {
    std::vector<BundleCard> note;
    for (const BundleCard& other : store.cards)
        if (other.nid == card.nid) note.push_back(other);
    std::stable_sort(note.begin(), note.end(), [](const BundleCard& left, const BundleCard& right) {
        return left.ord.value_or(0) < right.ord.value_or(0);
    });
    return note;
}

DeckLimits DeckQueries::deckLimits(const std::string& deck) const {
    DeckLimits limits = DeckLimits::unconfigured();
    const std::string key = canonicalDeckName(deck);
    if (auto imported = store.importedLimits.find(key); imported != store.importedLimits.end())
        limits = imported->second;
    if (auto override = store.deckOverrides.find(key); override != store.deckOverrides.end()) {
        if (override->second.newPerDay) limits.newPerDay = *override->second.newPerDay;
        if (override->second.reviewsPerDay) limits.reviewsPerDay = *override->second.reviewsPerDay;
    }
    return limits;
}

bool DeckQueries::hasAnkiLimits(const std::string& deck) const {
    const std::string key = canonicalDeckName(deck);
    CanonicalDeckNames canonical;
    return std::any_of(store.cards.begin(), store.cards.end(), [&](const BundleCard& card) {
        return card.preset && store.schedulers.contains(*card.preset) && canonical.of(card.topDeck()) == key;
    });
}

std::vector<Store::CreatableNotetype> DeckQueries::creatableNotetypes() const {
    std::vector<Store::CreatableNotetype> all;
    for (const auto& [key, meta] : store.notetypes)
        if (auto id = decimalID(key)) all.push_back({*id, meta});
    std::vector<Store::CreatableNotetype> offered;
    for (const auto& entry : all)
        if (entry.meta.name == "Basic" || entry.meta.name == "Cloze") offered.push_back(entry);
    if (offered.empty()) offered = std::move(all);
    std::stable_sort(offered.begin(), offered.end(), [](const auto& left, const auto& right) {
        return deckNameLess(left.meta.name, right.meta.name);
    });
    return offered;
}

std::vector<Store::HistoryItem> DeckQueries::historyItems(const std::vector<ReviewLogEntry>& entries) {
    const Corrections corrections(entries);
    std::vector<Store::HistoryItem> items;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!corrections.stands(entries[i])) continue;
        items.push_back({entries[corrections.root(i)], entries[i]});
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Store::HistoryItem& left, const Store::HistoryItem& right) {
                         return left.root.ts > right.root.ts;
                     });
    return items;
}

std::optional<std::string> DeckQueries::lastVoiceDeck(const std::vector<ReviewLogEntry>& entries,
                                                      const Store::CardLookup& cardOf) {
    std::vector<const ReviewLogEntry*> walk;
    for (const ReviewLogEntry& entry : entries)
        if (entry.mode == "voice" && entry.grade_source == "ai") walk.push_back(&entry);
    std::stable_sort(walk.begin(), walk.end(), [](const ReviewLogEntry* left, const ReviewLogEntry* right) {
        return left->ts > right->ts;
    });
    for (const ReviewLogEntry* entry : walk)
        if (const BundleCard* card = cardOf(entry->card_id.value)) return std::string(card->topDeck());
    return std::nullopt;
}

std::filesystem::path DeckQueries::userMediaDir() const {
    return UserMedia::localDirectory(store.mediaDir);
}

std::optional<std::filesystem::path> DeckQueries::mediaURL(const std::string& name) const {
    const bool attachedHere = name.starts_with(userMediaPrefix);
    return resolveMediaName(attachedHere ? userMediaDir() : store.mediaDir, name);
}

// --- The Store's doors to these queries -------------------------------------

std::vector<std::string> Store::deckNames() const {
    return DeckQueries(*this).deckNames();
}
std::vector<std::string> Store::topDecks() const {
    return DeckQueries(*this).topDecks();
}
int64_t Store::cardCount(const std::string& deck) const {
    return DeckQueries(*this).cardCount(deck);
}
std::vector<BundleCard> Store::cardsIn(const std::optional<std::string>& deck) const {
    return DeckQueries(*this).cardsIn(deck);
}
std::vector<BundleCard> Store::siblings(const BundleCard& card) const {
    return DeckQueries(*this).siblings(card);
}
DeckLimits Store::deckLimits(const std::string& deck) const {
    return DeckQueries(*this).deckLimits(deck);
}
bool Store::hasAnkiLimits(const std::string& deck) const {
    return DeckQueries(*this).hasAnkiLimits(deck);
}
std::vector<Store::CreatableNotetype> Store::creatableNotetypes() const {
    return DeckQueries(*this).creatableNotetypes();
}
std::vector<Store::HistoryItem> Store::historyItems() const {
    if (!logs) return {};
    return DeckQueries::historyItems(logs->mergedEntries(0).entries);
}
std::optional<std::string> Store::lastVoiceDeck(const std::vector<ReviewLogEntry>& entries,
                                                const CardLookup& cardOf) {
    return DeckQueries::lastVoiceDeck(entries, cardOf);
}
std::filesystem::path Store::userMediaDir() const {
    return DeckQueries(*this).userMediaDir();
}
std::optional<std::filesystem::path> Store::mediaURL(const std::string& name) const {
    return DeckQueries(*this).mediaURL(name);
}

} // namespace vellorin
