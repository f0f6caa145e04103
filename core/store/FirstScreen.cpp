#include "core/store/FirstScreen.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/store/StudyQueues.hpp"

#include <algorithm>

namespace vellorin {

namespace {

// A new layout of the file is a new version: an older program's file is no proof.
constexpr std::string_view layoutVersion = "1";

std::string programVersion() {
    return std::string(VELLORIN_VERSION) + "/" + std::string(layoutVersion);
}

} // namespace

FirstScreen FirstScreen::of(const Store& store, const TopDeckCounts& counts, LoadStamp stamp,
                            bool collectionMadeHere) {
    FirstScreen screen;
    screen.topDecks = store.topDecks();
    const StudyQueues queues(store);
    for (const auto& [name, tally] : counts.tallies())
        screen.decks.push_back({name, tally, queues.limitsOf(name)});
    screen.collectionMadeHere = collectionMadeHere;
    screen.stamp = std::move(stamp);
    screen.day = counts.today();
    screen.crt = store.crt;
    screen.scope = counts.scope();
    screen.version = programVersion();
    return screen;
}

std::map<std::string, Store::StudyCounts> FirstScreen::counts(double now) const {
    std::map<std::string, Store::StudyCounts> counted;
    for (const Deck& deck : decks)
        if (auto shown = TopDeckCounts::cut(deck.tally, deck.limits, now)) counted.emplace(deck.name, *shown);
    return counted;
}

bool FirstScreen::holds(const LoadStamp& onDisk, double now, StudyScope currentScope) const {
    return version == programVersion() && scope == currentScope && collectionDay(now, crt) == day &&
           stamp == onDisk;
}

std::string FirstScreen::encoded() const {
    nlohmann::json decksWritten = nlohmann::json::array();
    for (const Deck& deck : decks)
        decksWritten.push_back({{"name", deck.name},
                                {"new", deck.tally.new_},
                                {"review", deck.tally.review},
                                {"interdayLearning", deck.tally.interdayLearning},
                                {"intradayDues", deck.tally.intradayDues},
                                {"reviewsLeft", deck.limits.reviews},
                                {"newLeft", deck.limits.new_}});
    const nlohmann::json value = {
        {"version", version},   {"stamp", stamp.toJson()},         {"day", day},
        {"crt", crt},           {"scope", rawValue(scope)},        {"collectionMadeHere", collectionMadeHere},
        {"topDecks", topDecks}, {"decks", std::move(decksWritten)}};
    return writeJson(value);
}

FirstScreen FirstScreen::decoded(std::string_view text) {
    simdjson::dom::parser parser;
    const json::Object value = json::asObject(json::parse(parser, text), "first screen");
    FirstScreen screen;
    screen.version = std::string(json::requiredString(value, "version"));
    screen.stamp = LoadStamp::fromJson(json::requiredObject(value, "stamp"));
    screen.day = json::requiredInt64(value, "day");
    screen.crt = json::requiredDouble(value, "crt");
    const std::optional<StudyScope> scope = studyScopeFromRaw(json::requiredString(value, "scope"));
    if (!scope) throw JsonReadError(JsonReadError::Kind::wrongType, "scope is no study scope");
    screen.scope = *scope;
    screen.collectionMadeHere = json::requiredBool(value, "collectionMadeHere");
    auto bounded = [](size_t count) {
        if (count >= deckLimit)
            throw JsonReadError(JsonReadError::Kind::wrongType, "more decks than a first screen keeps");
    };
    for (json::Element name : json::requiredArray(value, "topDecks")) {
        bounded(screen.topDecks.size());
        screen.topDecks.emplace_back(json::toString(name, "top deck"));
    }
    for (json::Element item : json::requiredArray(value, "decks")) {
        bounded(screen.decks.size());
        const json::Object object = json::asObject(item, "deck");
        Deck deck;
        deck.name = std::string(json::requiredString(object, "name"));
        deck.tally.new_ = json::requiredInt64(object, "new");
        deck.tally.review = json::requiredInt64(object, "review");
        deck.tally.interdayLearning = json::requiredInt64(object, "interdayLearning");
        for (json::Element due : json::requiredArray(object, "intradayDues"))
            deck.tally.intradayDues.push_back(json::toDouble(due, "due"));
        // The counts search the dues: out of order, they would count wrongly.
        if (!std::is_sorted(deck.tally.intradayDues.begin(), deck.tally.intradayDues.end()))
            throw JsonReadError(JsonReadError::Kind::wrongType, "intradayDues out of order");
        const int64_t reviewsLeft = json::requiredInt64(object, "reviewsLeft");
        const int64_t newLeft = json::requiredInt64(object, "newLeft");
        deck.limits = fsrs::AnkiQueue::Limits(reviewsLeft, newLeft, 0, 0);
        if (deck.limits.reviews != reviewsLeft || deck.limits.new_ != newLeft)
            throw JsonReadError(JsonReadError::Kind::wrongType, "limits no day leaves");
        screen.decks.push_back(std::move(deck));
    }
    return screen;
}

std::filesystem::path FirstScreen::fileIn(const std::filesystem::path& support) {
    return support / "first-screen.json";
}

void FirstScreen::keep(const std::filesystem::path& file, std::string_view encoded) {
    writeFileAtomically(file, encoded,
                        WriteOptions{.mode = 0600, .makeFolders = false, .durability = Durability::scratch});
}

std::optional<FirstScreen> FirstScreen::readIfHolding(const std::filesystem::path& file,
                                                      const LoadStamp& onDisk, double now,
                                                      StudyScope currentScope) {
    try {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (!error && size > fileLimit)
            throw JsonReadError(JsonReadError::Kind::wrongType, "larger than a first screen is kept");
        const std::optional<std::string> text = readFileIfExists(file, Links::refuse);
        if (!text) return std::nullopt;
        FirstScreen screen = decoded(*text);
        if (!screen.holds(onDisk, now, currentScope)) return std::nullopt;
        return screen;
    } catch (const std::exception& error) {
        Diag::log(std::string("first screen: the kept deck list is unreadable and not shown: ") +
                  error.what());
        return std::nullopt;
    }
}

} // namespace vellorin
