// The words that read the collection and change nothing: decks, notetypes,
// list, get and stats.
#include "cli/CardsCLI.hpp"
#include "cli/CardsRun.hpp"

#include "core/base/Text.hpp"
#include "core/collection/DeckName.hpp"
#include "core/content/Authoring.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/stats/CollectionStats.hpp"
#include "core/store/CardScope.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <set>
#include <unicode/timezone.h>

namespace vellorin::CardsCLI {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// In seconds, roughly 3,170 years on either side of 1970.
constexpr double maximumNow = 1e11;

} // namespace

// Both summaries come from one load and one moment, so their counts can be set side by side. The
// full scope supplies the rows, and the visual scope only fills in visual_due.
void Run::decks() {
    Store store = load();
    double now = Authoring::nowSeconds();
    auto all = StudyQueues(store).summaries(now, false, StudyScope::all);
    auto visual = StudyQueues(store).summaries(now, false, StudyScope::visualOnly);
    json list = json::array();
    for (const auto& summary : all) {
        std::string name = summary.name.value_or("");
        int64_t visualDue = 0;
        for (const auto& v : visual)
            if (v.name == summary.name) visualDue = v.new_ + v.learning + v.review;
        DeckLimits limits = store.deckLimits(name);
        list.push_back({{"deck", summary.label()},
                        {"new", summary.new_},
                        {"learning", summary.learning},
                        {"due", summary.review},
                        {"voice_due", summary.voiceDue},
                        {"voice_new", summary.voiceNew},
                        {"walk_new", store.introducesNewOnWalk(name)},
                        {"visual_due", visualDue},
                        {"new_per_day", limits.newPerDay},
                        {"reviews_per_day", limits.reviewsPerDay},
                        {"cards", store.cardCount(name)}});
    }
    emit({{"decks", list}, {"deck_names", store.deckNames()}});
}

void Run::notetypes() {
    Store store = load();
    std::set<int64_t> creatable;
    for (const auto& entry : store.creatableNotetypes())
        creatable.insert(entry.id);
    std::vector<json> items;
    for (const auto& [key, meta] : store.notetypes) {
        // The keys are text; one that does not parse as a whole number is left out of the answer.
        auto id = parseInteger(key);
        if (!id) continue;
        // Outside Cloze, a note type counts one card per template, and at least 1 even when it has
        // no templates.
        items.push_back({{"id", idText(*id)},
                         {"name", meta.name},
                         {"fields", meta.fields},
                         {"creatable", creatable.count(*id) > 0},
                         {"question_field", meta.fields.empty() ? std::string() : meta.fields.front()},
                         {"cards_per_note", meta.name == "Cloze" ? std::string("one per {{c1::…}} number")
                                                                 : std::to_string(std::max<size_t>(
                                                                       1, meta.templates.size()))}});
    }
    // Names compare byte by byte, so "Zoo" comes before "apple". Equal names keep the order they
    // had in the store.
    std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
        return a["name"].get<std::string>() < b["name"].get<std::string>();
    });
    emit({{"notetypes", items}});
}

void Run::list() {
    // Nothing `list` prints depends on a review, and the reviews are most of a load.
    Store store = CardScope::withoutReviews(SyncManager::shared());
    // The limit cuts only the cards printed, not the count: 120 matches answer with total 120 and
    // returned 50. A limit of 0 gives just the total.
    int64_t limit = 50;
    if (options.values.count("limit")) {
        auto given = options.integer("limit");
        if (given && *given < 0) throw CardsError("--limit takes a count of 0 or more");
        if (given) limit = *given;
    }
    auto deck = options.string("deck");
    std::string search = options.string("search").value_or("");
    std::string needle = text::folded(search);
    json cards = json::array();
    int64_t total = 0;
    // Pointers, not copies: a list of 100,000 cards is answered from the loaded store in place.
    // Deck names compare in canonical form, as the queues and limits compare them.
    const DeckFilter filter(deck);
    // These point into store.cards, so the store must stay alive and its cards unchanged until the
    // loop below is done.
    std::vector<const BundleCard*> inDeck;
    inDeck.reserve(store.cards.size());
    for (const BundleCard& card : store.cards)
        if (filter.contains(card.home_deck)) inDeck.push_back(&card);
    std::stable_sort(inDeck.begin(), inDeck.end(),
                     [](const BundleCard* a, const BundleCard* b) { return a->cid < b->cid; });
    for (const BundleCard* pointer : inDeck) {
        const BundleCard& card = *pointer;
        if (card.deleted && !options.flag("include-deleted")) continue;
        if (!needle.empty()) {
            // The search covers question, answer, deck name and every field value as stored,
            // markup included. Both sides are folded by the same function, otherwise they could
            // not be compared.
            std::string haystack = card.spoken_question + " " + card.expected_answer + " " + card.home_deck;
            for (const auto& [name, html] : card.fields)
                haystack += " " + html;
            if (text::folded(haystack).find(needle) == std::string::npos) continue;
        }
        // Counting goes on past the limit, but brief() is called only for cards that will be
        // printed.
        if (total < limit) cards.push_back(brief(card, store));
        ++total;
    }
    emit({{"total", total}, {"returned", std::min(total, limit)}, {"cards", cards}});
}

// The id is worked out before anything is loaded because it decides which store gets built. The
// card is then looked up in that same store, which has to outlive the answer.
void Run::get() {
    // Only the card's own reviews are read, unless its answers depend on the others'.
    const std::optional<int64_t> id = cardID();
    SyncManager& sync = SyncManager::shared();
    Store store = id ? CardScope::forCard(sync, *id) : CardScope::withoutReviews(sync);
    emit(getAnswer(card(store), store));
}

// The zone and the moment are checked before the load, so a mistyped option fails early. The deck
// name can only be checked afterwards, against the names in the store.
void Run::stats() {
    StatsCalendar calendar;
    if (auto given = options.string("timezone")) {
        auto zone = timeZone(*given);
        if (!zone) throw CardsError("--timezone expects a zone name (Europe/Paris) or an offset (+03:00)");
        calendar.timeZone = *zone;
    }
    double now = Authoring::nowSeconds();
    if (auto given = options.string("now")) {
        char* end = nullptr;
        // strtod stops at the first character it cannot use, so "12x" leaves end on the x and is
        // refused. Empty text also leaves end on the terminator and needs its own test. "nan"
        // parses too and compares false with any bound, which is why isfinite is asked as well.
        double value = std::strtod(given->c_str(), &end);
        // Far beyond it, the day numbers of the report no longer fit an integer.
        if (!end || *end != '\0' || given->empty() || !std::isfinite(value) || std::abs(value) > maximumNow)
            throw CardsError("--now is seconds since 1970, at most 100000000000 either way");
        now = value;
    }
    Store store = load();
    auto deck = options.string("deck");
    // The name has to match exactly; an unknown one is an error instead of a report about nothing.
    if (deck) {
        auto names = store.deckNames();
        if (std::find(names.begin(), names.end(), *deck) == names.end())
            throw CardsError("no deck is called \"" + *deck + "\". `vellorin cards decks` lists them.");
    }
    auto history = AnkiHistory::load(store);
    std::vector<std::string> topDecks = store.topDecks();
    // One basis serves every report below, so they all share the same moment, calendar and
    // history.
    const CollectionStats::Basis basis(store, history, now, calendar);
    // The whole collection comes first, then one report for each top deck.
    if (options.flag("every-deck")) {
        json reports = json::array();
        reports.push_back(CollectionStats(basis, std::nullopt).toJson());
        for (const std::string& top : topDecks)
            reports.push_back(CollectionStats(basis, top).toJson());
        emit({{"reports", reports}});
    } else {
        emit({{"stats", CollectionStats(basis, deck).toJson()}});
    }
}

// A name ICU knows is returned unchanged. Anything else is read as hours with optional minutes and
// rewritten as a GMT zone: "+03:00" becomes "GMT+03:00" and "-5" becomes "GMT-05:00".
std::optional<std::string> Run::timeZone(const std::string& text) {
    icu::UnicodeString id = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    icu::UnicodeString resolved;
    // ICU does not return null for a name it cannot resolve but a zone with the unknown id, so the
    // id has to be compared.
    if (zone && zone->getID(resolved) != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return text;
    std::vector<std::string> pieces;
    std::string piece;
    // The added colon flushes the last piece, which would otherwise stay in the buffer.
    for (char c : text + ":") {
        if (c == ':') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (pieces.empty()) return std::nullopt;
    std::string hoursText;
    for (char c : pieces[0])
        if (c != '+') hoursText += c;
    auto hours = parseInteger(hoursText);
    if (!hours || hoursText.starts_with("+") || *hours < -18 || *hours > 18) return std::nullopt;
    int64_t minutes = 0;
    if (pieces.size() > 1)
        if (auto given = parseInteger(pieces[1]); given && *given >= 0 && *given < 60) minutes = *given;
    int64_t seconds = std::abs(*hours) * 3600 + minutes * 60;
    // The sign is read from the text because the hour can lose it: "-0:30" parses to hour 0, yet
    // must give -1800 seconds and "GMT-00:30".
    if (text.starts_with("-")) seconds = -seconds;
    // The hour test alone lets "18:30" through; its 66600 seconds exceed the 64800 allowed.
    if (std::abs(seconds) > 18 * 3600) return std::nullopt;
    int64_t magnitude = std::abs(seconds);
    // Working on the magnitude keeps minus signs out of both numbers: "-5:30" is 19800 seconds,
    // which gives 5 hours and 30 minutes.
    return fmt::format("GMT{}{:02}:{:02}", seconds < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

} // namespace vellorin::CardsCLI
