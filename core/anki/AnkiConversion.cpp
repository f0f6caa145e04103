// The collection conversion. Settings, decks and note types are read first
// into small maps; the review log, then the cards with their notes, are read
// one row at a time and the bundle text is written as it goes, since a large
// collection's history would cost far more as a JSON tree. A large table is
// cut into key ranges, each read on its own connection and thread into its own
// text, and the texts are joined in key order, so the bundle is the one a
// single reader writes. Memory holds the replay's answers and the bundle,
// never a whole table. Strings are escaped and numbers printed by the shared
// JSON writer's rules.
#include "core/anki/AnkiConversion.hpp"

#include "core/anki/AnkiPresets.hpp"
#include "core/anki/ImportDatabase.hpp"
#include "core/anki/ImportFailure.hpp"
#include "core/anki/Proto.hpp"
#include "core/anki/SetupSources.hpp"
#include "core/base/HugePages.hpp"
#include "core/base/Json.hpp"
#include "core/base/Parallel.hpp"
#include "core/base/Text.hpp"
#include "core/collection/BundleFields.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/content/CardText.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/StoreLoader.hpp"
#include "engine/FSRS.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellorin::AnkiImport {

namespace {

using Kind = ImportFailure::Kind;
using Json = nlohmann::json;

constexpr std::string_view fieldSeparator = "\x1f";
// Due values up to this are day numbers counted from crt, larger ones Unix seconds.
constexpr std::int64_t largestDayNumber = 100'000;
// Rows a reader of a cut table takes at the least: below that a thread costs more than it saves.
constexpr std::size_t reviewsPerReader = 50'000;
constexpr std::size_t cardsPerReader = 10'000;
// More than a history row's text takes with Anki's columns.
constexpr std::size_t reviewTextBytes = 160;
constexpr std::uint64_t largestDailyLimit = 2'147'483'647;

// --- Small readers -------------------------------------------------------------

// A whole JSON number as a 64-bit integer; none for anything else.
std::optional<std::int64_t> wholeNumber(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number != std::trunc(number) || !(number > -9.2e18 && number < 9.2e18)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// A legacy member name that is a decimal 64-bit integer, with an optional sign.
std::optional<std::int64_t> decimalName(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

const std::string* stringMember(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

bool isListOfObjects(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_array() &&
           std::all_of(found->begin(), found->end(), [](const Json& item) { return item.is_object(); });
}

std::string replacedSeparators(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\x1f') {
            out += "::";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string_view> splitFields(std::string_view flds) {
    std::vector<std::string_view> values;
    while (true) {
        const auto at = flds.find(fieldSeparator);
        values.push_back(flds.substr(0, at));
        if (at == std::string_view::npos) break;
        flds.remove_prefix(at + fieldSeparator.size());
    }
    return values;
}

// --- Writing -------------------------------------------------------------------
// Each part of the bundle is written through its table (core/collection/BundleFields)
// from a light view of what the conversion holds.

// A card's time as the bundle holds it.
std::string isoDate(double unixSeconds) {
    if (!std::isfinite(unixSeconds)) throw JsonWriteError("Non-finite number has no JSON form");
    if (!ISO::writable(unixSeconds))
        throw JsonWriteError(fmt::format("A card's time of {} seconds lies outside the years 0 to 9999", unixSeconds));
    return ISO::fractional().format(unixSeconds);
}

// A settings object (see AnkiPresets) as its scheduling part: the values are
// carried as they are, a legacy daily limit as Anki wrote it.
struct SchedulerSource {
    using Part = bundle::SchedulerPart;
    const Json* parameters = nullptr;
    const Json* desiredRetention = nullptr;
    const Json* learningSteps = nullptr;
    const Json* relearningSteps = nullptr;
    const Json* maximumInterval = nullptr;
    const Json* newPerDay = nullptr;
    const Json* reviewsPerDay = nullptr;

    static SchedulerSource of(const Json& settings) {
        return {&settings.at("parameters"),       &settings.at("desired_retention"),
                &settings.at("learning_steps"),   &settings.at("relearning_steps"),
                &settings.at("maximum_interval"), &settings.at("new_per_day"),
                &settings.at("reviews_per_day")};
    }
};
static_assert(bundle::writesAs<SchedulerSource, fsrs::SchedulerConfig>());

struct CardSource {
    using Part = bundle::CardPart;
    std::int64_t cid = 0;
    std::int64_t nid = 0;
    std::string_view home_deck;
    std::string_view notetype;
    std::int64_t notetype_id = 0;
    std::int64_t ord = 0;
    const FieldMap* fields = nullptr;
    std::optional<std::int64_t> position; // of a new card
    std::optional<std::string_view> preset;
    std::string_view spoken_question;
    std::string_view expected_answer;
    bool voice_eligible = false;
    bool suspended = false;
    std::int64_t reviews = 0;
    BundleCardState state;
    bool deleted = false; // an imported card never is
};
static_assert(bundle::writesAs<CardSource, BundleCard>());

// The cards and the history come written, in parts.
struct BundleSource {
    using Part = bundle::BundlePart;
    std::string_view deck = "collection";
    std::string_view source = "anki-export";
    std::string_view collection_id;
    std::int64_t crt = 0;
    std::vector<const std::string*> decks;
    SchedulerSource scheduler;
    std::map<std::string_view, SchedulerSource> schedulers;
    const std::map<std::string, NotetypeMeta>* notetypes = nullptr;
    bundle::WrittenItems cards;
    bundle::WrittenItems anki_history;
};
static_assert(bundle::writesAs<BundleSource, ReviewBundle>());

// --- Scheduling ----------------------------------------------------------------

struct Answer {
    double at; // Unix seconds
    fsrs::FSRSRating rating;
};

struct CardAnswer {
    std::int64_t card;
    Answer answer;
};

// The FSRS scheduler of one settings object, with the step counts the stored
// memory state needs.
struct Scheduling {
    fsrs::FSRSScheduler scheduler;
    std::int64_t learningStepCount;
    std::int64_t relearningStepCount;
};

std::int64_t listSize(const Json& settings, const char* key) {
    auto found = settings.find(key);
    return found != settings.end() && found->is_array() ? static_cast<std::int64_t>(found->size()) : 0;
}

Scheduling schedulingOf(const Json& settings) {
    std::vector<double> parameters =
        numbers(settings, "parameters")
            .value_or(std::vector<double>(fsrs::FSRSScheduler::defaultParameters.begin(),
                                          fsrs::FSRSScheduler::defaultParameters.end()));
    auto retention = settings.find("desired_retention");
    const double desiredRetention =
        retention != settings.end() && retention->is_number() ? retention->get<double>() : 0.9;
    auto interval = settings.find("maximum_interval");
    std::optional<std::int64_t> maximumInterval;
    if (interval != settings.end() && interval->is_number_integer()) maximumInterval = wholeNumber(*interval);
    return Scheduling{
        fsrs::FSRSScheduler(std::move(parameters), desiredRetention,
                            numbers(settings, "learning_steps").value_or(std::vector<double>{60, 600}),
                            numbers(settings, "relearning_steps").value_or(std::vector<double>{600}),
                            maximumInterval.value_or(36500), fsrs::Fuzzing::off),
        listSize(settings, "learning_steps"), listSize(settings, "relearning_steps")};
}

struct Memory {
    double stability;
    double difficulty;
};

// Anki's memory state in a card's `data`: "s" finite and above 0, "d" from 1 to 10.
std::optional<Memory> storedMemory(const std::string& data) {
    if (data.empty() || data == "{}") return std::nullopt; // most new cards
    const Json parsed = json::parseTreeOrDiscarded(data);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto s = parsed.find("s");
    auto d = parsed.find("d");
    if (s == parsed.end() || d == parsed.end() || !s->is_number() || !d->is_number()) return std::nullopt;
    const double stability = s->get<double>();
    const double difficulty = d->get<double>();
    if (!std::isfinite(stability) || !(stability > 0)) return std::nullopt;
    if (!std::isfinite(difficulty) || difficulty < 1 || difficulty > 10) return std::nullopt;
    return Memory{stability, difficulty};
}

// --- The conversion ------------------------------------------------------------

// The bytes must read back as a bundle, and the store must load it: a
// collection it refuses could not be opened, nor replaced by another import.
void built(ReviewBundle decoded) {
    StoreLoader::Inputs inputs;
    inputs.now = StoreLoader::systemNow();
    StoreLoader::build(std::move(decoded), ContentStore{}, {}, inputs);
}

// Every history value is checked; the store keeps what a load keeps of the rows.
void check(const std::string& bundle) {
    built(decodeBundle(bundle, BundleHistory::keys));
}
void check(const std::vector<std::string_view>& bundle) {
    built(decodeBundle(bundle, BundleHistory::keys));
}

class Conversion {
public:
    // An unchecked conversion leaves the bundle in pieces, for the caller to check.
    Conversion(ImportDatabase& database, std::size_t readers, bool checked)
        : db(database), readers(readers), checked(checked) {}

    Converted run(const CollectionIDSource& newCollectionID);

private:
    // What one reader of the review log gives: the answers to replay and the
    // rows as history text, both in id order.
    struct ReviewPart {
        std::vector<CardAnswer> answers;
        std::string text;
        std::int64_t rows = 0;
        // Raised once the cards are written, where a single reader meets it.
        std::exception_ptr unwritable;
    };
    // What one reader of the cards gives, with its own caches.
    struct CardPart {
        std::string text;
        std::int64_t cards = 0;
        std::optional<std::int64_t> previousCard;
        std::unordered_map<std::string, bool> clozeNotetypes;
        std::map<const Json*, Scheduling> schedulings;
    };

    void readModernPresets();
    void readModernDecks();
    void readModernNotetypes();
    void readLegacy();
    void readLegacyDecks(const Json& decks);
    void readLegacyPresets(const Json& presets);
    void readLegacyNotetypes(const Json& models);
    bool onFirstScheduler();
    std::vector<std::string> keyRanges(const std::string& table, const std::string& column, std::int64_t rows,
                                       std::size_t rowsPerReader);
    template <typename Read> void eachRange(const std::vector<std::string>& ranges, Read&& read);
    std::vector<ReviewPart> readReviews();
    std::vector<const std::string*> sortedDecks();
    std::vector<CardPart> writeCards();
    void writeCard(const ImportDatabase::Row& card, CardPart& part) const;
    void writeReview(const ImportDatabase::Row& row, std::vector<std::string>& keys, ReviewPart& part) const;
    PresetSchedule scheduleWithinRange(PresetSchedule schedule, const std::string& name);
    const Scheduling& schedulingFor(const std::string* presetKey, CardPart& part) const;

    ImportDatabase& db;
    std::size_t readers; // 0: as many as the table and the cores call for
    bool checked;        // the bytes are checked before they are returned
    std::int64_t crt = 0;
    bool modern = false;
    std::unordered_map<std::int64_t, std::string> presetNames;
    std::map<std::string, Json> settings;
    std::map<std::int64_t, std::string> deckNames;
    std::unordered_map<std::int64_t, std::string> deckPresets;
    std::map<std::string, NotetypeMeta> notetypes;
    std::int64_t reviewCount = 0; // rows of the review log
    // Every answer, by card and then in id order.
    std::vector<CardAnswer> history;
    const Json defaultSettings = defaults();
    std::int64_t distinctDecks = 0;
    std::int64_t cardCount = 0;
    std::vector<std::string> adjustedPresets;
    std::string out;
};

Converted Conversion::run(const CollectionIDSource& newCollectionID) {
    ImportDatabase::Rows col = db.rows("SELECT crt FROM col");
    if (col.empty()) throw ImportFailure(Kind::noCollection);
    crt = col[0].integer("crt");

    modern = db.rows("SELECT name FROM sqlite_master WHERE type='table' AND name='notetypes'").size() == 1;
    if (modern) {
        readModernPresets();
        readModernDecks();
        readModernNotetypes();
    } else {
        readLegacy();
    }
    std::vector<ReviewPart> reviews = readReviews();
    const std::string collectionID = newCollectionID();
    BundleSource bundle;
    bundle.collection_id = collectionID;
    bundle.crt = crt;
    bundle.decks = sortedDecks();
    bundle.scheduler = SchedulerSource::of(defaultSettings);
    for (const auto& [key, object] : settings)
        bundle.schedulers.emplace(key, SchedulerSource::of(object));
    bundle.notetypes = &notetypes;
    std::vector<CardPart> cards = writeCards();
    history = {};
    for (const ReviewPart& part : reviews)
        if (part.unwritable) std::rethrow_exception(part.unwritable);

    std::vector<std::string> cardTexts;
    std::vector<std::string> reviewTexts;
    for (CardPart& part : cards)
        cardTexts.push_back(std::move(part.text));
    for (ReviewPart& part : reviews)
        reviewTexts.push_back(std::move(part.text));
    Converted converted;
    converted.cards = cardCount;
    converted.reviews = reviewCount;
    converted.decks = distinctDecks;
    converted.adjustedPresets = std::move(adjustedPresets);
    if (!checked) {
        bundle.cards = {&cardTexts, &converted.pieces};
        bundle.anki_history = {&reviewTexts, &converted.pieces};
        bundle::put(out, bundle);
        converted.pieces.push_back(std::move(out));
        return converted;
    }
    // Room for the whole text at once: what lies around the items, then the items.
    std::vector<std::string> none;
    bundle.cards.parts = bundle.anki_history.parts = &none;
    std::string around;
    bundle::put(around, bundle);
    std::size_t length = around.size() + simdjson::SIMDJSON_PADDING;
    for (const auto* texts : {&cardTexts, &reviewTexts})
        for (const std::string& text : *texts)
            length += text.size() + 1;
    out.reserve(length);
    // Tens of megabytes written once.
    preferHugePages(out.data(), out.capacity());
    bundle.cards.parts = &cardTexts;
    bundle.anki_history.parts = &reviewTexts;
    bundle::put(out, bundle);

    if (out.capacity() - out.size() < simdjson::SIMDJSON_PADDING)
        out.reserve(out.size() + simdjson::SIMDJSON_PADDING);
    check(out);
    converted.data = std::move(out);
    return converted;
}

// A preset the store would refuse would lock the learner out of the collection
// the import installs, so its values are moved into range and named.
PresetSchedule Conversion::scheduleWithinRange(PresetSchedule schedule, const std::string& name) {
    fsrs::SchedulerConfig config;
    config.parameters = std::move(schedule.parameters);
    config.desiredRetention = schedule.desiredRetention;
    config.learningSteps = std::move(schedule.learningSteps);
    config.relearningSteps = std::move(schedule.relearningSteps);
    config.maximumInterval = schedule.maximumInterval;
    const std::vector<std::string> moved = StoreLoader::bringIntoRange(config);
    if (!moved.empty()) {
        std::string said = (name.empty() ? std::string("(default)") : name) + ":";
        for (size_t i = 0; i < moved.size(); ++i)
            said += (i == 0 ? " " : ", ") + moved[i];
        adjustedPresets.push_back(std::move(said));
    }
    schedule.parameters = std::move(config.parameters);
    schedule.desiredRetention = config.desiredRetention;
    schedule.learningSteps = std::move(config.learningSteps);
    schedule.relearningSteps = std::move(config.relearningSteps);
    schedule.maximumInterval = config.maximumInterval;
    return schedule;
}

void Conversion::readModernPresets() {
    for (const auto& row : db.rows("SELECT id, name, config FROM deck_config")) {
        const std::string& name = row.text("name");
        const Proto config(row.blob("config"));
        presetNames[row.integer("id")] = name;
        Json object = defaults();
        scheduleWithinRange(PresetSchedule(config), name).write(object);
        auto newPerDay = config.varints.find(9);
        auto reviewsPerDay = config.varints.find(10);
        if ((newPerDay != config.varints.end() && newPerDay->second > largestDailyLimit) ||
            (reviewsPerDay != config.varints.end() && reviewsPerDay->second > largestDailyLimit)) {
            throw ImportFailure(Kind::deckLimitsOutOfRange);
        }
        object["new_per_day"] =
            newPerDay != config.varints.end() ? static_cast<std::int64_t>(newPerDay->second) : 0;
        object["reviews_per_day"] =
            reviewsPerDay != config.varints.end() ? static_cast<std::int64_t>(reviewsPerDay->second) : 200;
        settings[name] = std::move(object);
    }
}

void Conversion::readModernDecks() {
    for (const auto& row : db.rows("SELECT id, name, kind FROM decks")) {
        const std::int64_t id = row.integer("id");
        deckNames[id] = replacedSeparators(row.text("name"));
        const Proto kind(row.blob("kind"));
        auto normal = kind.fields.find(1);
        // A filtered deck has field 2 in place of 1, and no preset.
        if (normal == kind.fields.end() || normal->second.empty()) continue;
        const Proto deck(normal->second.front());
        auto presetID = deck.varints.find(1);
        if (presetID == deck.varints.end() || static_cast<std::int64_t>(presetID->second) < 0) continue;
        auto name = presetNames.find(static_cast<std::int64_t>(presetID->second));
        if (name != presetNames.end()) deckPresets[id] = name->second;
    }
}

void Conversion::readModernNotetypes() {
    for (const auto& row : db.rows("SELECT id, name, config FROM notetypes")) {
        // The id is an integer printed here, never text from the file.
        const std::string id = std::to_string(row.integer("id"));
        NotetypeMeta notetype;
        for (const auto& field : db.rows("SELECT name FROM fields WHERE ntid=" + id + " ORDER BY ord"))
            notetype.fields.push_back(field.text("name"));
        for (const auto& entry :
             db.rows("SELECT ord, name, config FROM templates WHERE ntid=" + id + " ORDER BY ord")) {
            const Proto config(entry.blob("config"));
            notetype.templates.push_back(TemplateMeta{entry.integer("ord"), entry.text("name"),
                                                      config.string(1).value_or(""),
                                                      config.string(2).value_or("")});
        }
        notetype.name = row.text("name");
        notetype.css = Proto(row.blob("config")).string(3).value_or("");
        notetypes[id] = std::move(notetype);
    }
}

void Conversion::readLegacy() {
    ImportDatabase::Rows rows = db.rows("SELECT models, decks, dconf FROM col");
    if (rows.empty()) throw ImportFailure(Kind::noCollection);
    const ImportDatabase::Row row = rows[0];
    readLegacyDecks(row.object("decks"));
    readLegacyPresets(row.object("dconf"));
    readLegacyNotetypes(row.object("models"));
}

void Conversion::readLegacyDecks(const Json& decks) {
    for (const auto& [key, value] : decks.items()) {
        const std::optional<std::int64_t> id = decimalName(key);
        if (!id || !value.is_object()) continue;
        const std::string* name = stringMember(value, "name");
        deckNames[*id] = name != nullptr ? *name : "Default";
        auto conf = value.find("conf");
        if (conf == value.end() || !conf->is_number()) {
            deckPresets.erase(*id);
        } else if (conf->is_number_unsigned()) {
            deckPresets[*id] = std::to_string(conf->get<std::uint64_t>());
        } else if (std::optional<std::int64_t> whole = wholeNumber(*conf)) {
            deckPresets[*id] = std::to_string(*whole);
        } else {
            deckPresets[*id] = formatDouble(conf->get<double>());
        }
    }
}

// A daily limit carried over as written. A nested value would fail the bundle
// check as surely as the empty one of its kind, without copying a deep tree.
Json dailyLimit(const Json& value) {
    if (value.is_array()) return Json::array();
    if (value.is_object()) return Json::object();
    return value;
}

void Conversion::readLegacyPresets(const Json& presets) {
    static const Json empty = Json::object();
    for (const auto& [key, value] : presets.items()) {
        if (!value.is_object()) continue;
        Json object = defaults();
        auto fresh = value.find("new");
        auto rev = value.find("rev");
        const Json& newSection = fresh != value.end() && fresh->is_object() ? *fresh : empty;
        const Json& revSection = rev != value.end() && rev->is_object() ? *rev : empty;
        auto newPerDay = newSection.find("perDay");
        auto reviewsPerDay = revSection.find("perDay");
        object["new_per_day"] = newPerDay != newSection.end() ? dailyLimit(*newPerDay) : Json(20);
        object["reviews_per_day"] =
            reviewsPerDay != revSection.end() ? dailyLimit(*reviewsPerDay) : Json(200);
        scheduleWithinRange(PresetSchedule(value), key).write(object);
        settings[key] = std::move(object);
    }
}

void Conversion::readLegacyNotetypes(const Json& models) {
    for (const auto& [key, value] : models.items()) {
        if (!value.is_object() || !isListOfObjects(value, "flds") || !isListOfObjects(value, "tmpls"))
            throw ImportFailure(Kind::incompleteTemplate);
        NotetypeMeta notetype;
        const std::string* name = stringMember(value, "name");
        notetype.name = name != nullptr ? *name : "Basic";
        const std::string* css = stringMember(value, "css");
        notetype.css = css != nullptr ? *css : "";

        auto ordOf = [](const Json& entry) {
            auto ord = entry.find("ord");
            return ord != entry.end() ? wholeNumber(*ord).value_or(0) : 0;
        };
        std::vector<std::pair<std::int64_t, std::string>> fields;
        for (const Json& field : value["flds"]) {
            const std::string* fieldName = stringMember(field, "name");
            fields.emplace_back(ordOf(field), fieldName != nullptr ? *fieldName : "");
        }
        std::stable_sort(fields.begin(), fields.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& field : fields)
            notetype.fields.push_back(std::move(field.second));

        for (const Json& entry : value["tmpls"]) {
            const std::string* templateName = stringMember(entry, "name");
            const std::string* qfmt = stringMember(entry, "qfmt");
            const std::string* afmt = stringMember(entry, "afmt");
            notetype.templates.push_back(
                TemplateMeta{ordOf(entry), templateName != nullptr ? *templateName : "Card",
                             qfmt != nullptr ? *qfmt : "", afmt != nullptr ? *afmt : ""});
        }
        notetypes[key] = std::move(notetype);
    }
}

// Whether the collection is on Anki's first scheduler. Anki takes every
// collection that does not state "schedVer" 2 (in the modern configuration
// table, else the legacy `col.conf`) for one: Anki 2.0 wrote no version at
// all, and a deck package's database often states none either. A value that
// cannot be read states nothing.
bool Conversion::onFirstScheduler() {
    auto isTwo = [](std::string_view text) {
        const Json parsed = json::parseTreeOrDiscarded(text);
        return parsed.is_number_integer() && parsed.get<std::int64_t>() == 2;
    };
    if (modern &&
        db.rows("SELECT name FROM sqlite_master WHERE type='table' AND name='config'").size() == 1) {
        const ImportDatabase::Rows rows = db.rows("SELECT * FROM config WHERE KEY='schedVer'");
        if (!rows.empty()) {
            const ImportDatabase::Value* value = rows[0].find("val");
            if (const auto* bytes = value ? std::get_if<Bytes>(value) : nullptr)
                return !isTwo(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            return value == nullptr || !isTwo(rows[0].text("val"));
        }
    }
    const ImportDatabase::Rows col = db.rows("SELECT * FROM col LIMIT 1");
    if (col.empty()) return true;
    const Json conf = json::parseTreeOrDiscarded(col[0].text("conf"));
    if (!conf.is_object()) return true;
    auto version = conf.find("schedVer");
    return version == conf.end() || !version->is_number_integer() || version->get<std::int64_t>() != 2;
}

// `rows` rows of `table` cut at `column` into ranges of about the same number
// of rows, one per reader, as SQL conditions (" WHERE ..."), in key order; a
// single range holds no condition. A range's bounds are keys the table holds,
// so rows sharing a key fall in one range, and NULL keys in the first, as
// ORDER BY places them. A table too large for one statement, or whose cut
// falls on a key that is not an integer, is read whole by one reader.
std::vector<std::string> Conversion::keyRanges(const std::string& table, const std::string& column,
                                               std::int64_t rows, std::size_t rowsPerReader) {
    const std::size_t count = rows <= 0 || static_cast<std::uint64_t>(rows) > maximumStatementRows ? 1
                              : readers > 0
                                  ? readers
                                  : Parallel::workersFor(static_cast<std::size_t>(rows), rowsPerReader);
    if (count <= 1) return {""};
    std::vector<std::int64_t> bounds;
    for (std::size_t range = 1; range < count; ++range) {
        const std::int64_t offset =
            rows * static_cast<std::int64_t>(range) / static_cast<std::int64_t>(count);
        const ImportDatabase::Rows found =
            db.rows("SELECT " + column + " AS bound FROM " + table + " ORDER BY " + column +
                    " LIMIT 1 OFFSET " + std::to_string(offset));
        const ImportDatabase::Value* bound = found.empty() ? nullptr : found[0].find("bound");
        if (bound == nullptr || !std::holds_alternative<std::int64_t>(*bound)) return {""};
        bounds.push_back(std::get<std::int64_t>(*bound));
    }
    std::vector<std::string> ranges;
    ranges.push_back(" WHERE (" + column + " IS NULL OR " + column + " < " + std::to_string(bounds.front()) +
                     ")");
    for (std::size_t range = 1; range < bounds.size(); ++range)
        ranges.push_back(" WHERE " + column + " >= " + std::to_string(bounds[range - 1]) + " AND " + column +
                         " < " + std::to_string(bounds[range]));
    ranges.push_back(" WHERE " + column + " >= " + std::to_string(bounds.back()));
    return ranges;
}

// Runs read(database, range, index) for every range side by side, the first
// on this connection and each other on its own. The failure of the first
// range that failed is passed on: the one a single reader meets first.
template <typename Read> void Conversion::eachRange(const std::vector<std::string>& ranges, Read&& read) {
    Parallel::forEach(ranges.size(), [&](std::size_t index) {
        if (index == 0) return read(db, ranges[index], index);
        ImportDatabase own = db.sibling();
        read(own, ranges[index], index);
    });
}

namespace {
std::size_t readableRows(std::int64_t rows) {
    return std::min(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)), maximumStatementRows);
}
} // namespace

std::vector<Conversion::ReviewPart> Conversion::readReviews() {
    // The first scheduler answered learning and relearning cards with three
    // buttons: its 2 is Good and its 3 Easy. They are replayed on the
    // four-button scale, as Anki reads them when it upgrades such a
    // collection; the rows carried into the history keep their stored values.
    const bool threeButtonLearning = onFirstScheduler();
    const ImportDatabase::Rows count = db.rows("SELECT count(*) AS count FROM revlog");
    const std::int64_t rows = count.empty() ? 0 : count[0].integer("count");
    const std::vector<std::string> ranges = keyRanges("revlog", "id", rows, reviewsPerReader);
    // A count past what one statement may read is refused by the reader;
    // reserving for it would ask for memory before that clear refusal.
    const std::size_t rangeRows = readableRows(rows) / ranges.size() + 1;
    std::vector<ReviewPart> parts(ranges.size());
    eachRange(ranges, [&](ImportDatabase& reader, const std::string& range, std::size_t index) {
        ReviewPart& part = parts[index];
        // Room for the range's rows at once (pages untouched cost nothing), so
        // the text is never copied as it grows.
        part.text.reserve(rangeRows * reviewTextBytes);
        preferHugePages(part.text.data(), part.text.capacity());
        std::vector<std::string> keys;
        struct {
            std::optional<std::size_t> id, cid, type, ease;
        } columns;
        // Rows are read one at a time: memory holds what the replay needs and
        // the text, never the package's whole result.
        reader.each("SELECT * FROM revlog" + range + " ORDER BY id", [&](const ImportDatabase::Row& row) {
            if (part.rows++ == 0)
                columns = {row.indexOf("id"), row.indexOf("cid"), row.indexOf("type"), row.indexOf("ease")};
            if (!part.unwritable) {
                try {
                    writeReview(row, keys, part);
                } catch (const JsonWriteError&) {
                    part.unwritable = std::current_exception();
                }
            }
            const std::int64_t type = row.integerAt(columns.type);
            std::int64_t ease = row.integerAt(columns.ease);
            // Manual changes (type 4 and up) and entries that are no answer are not replayed.
            if (type < 0 || type > 3 || ease < 1 || ease > 4) return;
            if (threeButtonLearning && (type == 0 || type == 2) && (ease == 2 || ease == 3)) ++ease;
            part.answers.push_back(
                CardAnswer{row.integerAt(columns.cid), Answer{static_cast<double>(row.integerAt(columns.id)) / 1000,
                                                              static_cast<fsrs::FSRSRating>(ease)}});
        });
    });
    std::size_t answers = 0;
    for (const ReviewPart& part : parts) {
        reviewCount += part.rows;
        answers += part.answers.size();
    }
    history.reserve(answers);
    for (ReviewPart& part : parts) {
        history.insert(history.end(), part.answers.begin(), part.answers.end());
        std::vector<CardAnswer>().swap(part.answers);
    }
    std::stable_sort(history.begin(), history.end(),
                     [](const CardAnswer& a, const CardAnswer& b) { return a.card < b.card; });
    return parts;
}

// The deck names sorted by the scalar values of their canonical forms; a name
// two decks share is listed twice.
std::vector<const std::string*> Conversion::sortedDecks() {
    std::vector<std::pair<std::string, const std::string*>> decks;
    decks.reserve(deckNames.size());
    for (const auto& [id, name] : deckNames)
        decks.emplace_back(text::nfc(name), &name);
    std::stable_sort(decks.begin(), decks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unordered_set<std::string_view> distinct;
    std::vector<const std::string*> names;
    names.reserve(decks.size());
    for (const auto& deck : decks) {
        distinct.insert(deck.first);
        names.push_back(deck.second);
    }
    distinctDecks = static_cast<std::int64_t>(distinct.size());
    return names;
}

const Scheduling& Conversion::schedulingFor(const std::string* presetKey, CardPart& part) const {
    const Json* chosen = &defaultSettings;
    if (presetKey != nullptr) {
        auto found = settings.find(*presetKey);
        if (found != settings.end()) chosen = &found->second;
    }
    auto cached = part.schedulings.find(chosen);
    if (cached == part.schedulings.end())
        cached = part.schedulings.emplace(chosen, schedulingOf(*chosen)).first;
    return cached->second;
}

// Each card comes with its note's values, looked up by the notes' key, so the
// notes are never held whole: a note's text is in memory while its cards are
// written. A note with several cards is read once for each.
const std::string cardQuery =
    "SELECT c.id AS id, c.nid AS nid, c.did AS did, c.odid AS odid, c.queue AS queue, c.type AS type,"
    " c.ord AS ord, c.due AS due, c.odue AS odue, c.left AS left, c.data AS data,"
    " n.id AS note, n.mid AS mid, n.flds AS flds"
    " FROM cards c LEFT JOIN notes n ON n.id = c.nid";

std::vector<Conversion::CardPart> Conversion::writeCards() {
    const ImportDatabase::Rows count = db.rows("SELECT count(*) AS count FROM cards");
    const std::int64_t cards = count[0].integer("count");
    const std::vector<std::string> ranges = keyRanges("cards c", "c.id", cards, cardsPerReader);
    std::vector<CardPart> parts(ranges.size());
    eachRange(ranges, [&](ImportDatabase& reader, const std::string& range, std::size_t index) {
        CardPart& part = parts[index];
        part.text.reserve(readableRows(cards) / ranges.size() * 512);
        preferHugePages(part.text.data(), part.text.capacity());
        reader.each(cardQuery + range + " ORDER BY c.id",
                    [&](const ImportDatabase::Row& card) { writeCard(card, part); });
    });
    for (const CardPart& part : parts)
        cardCount += part.cards;
    return parts;
}

void Conversion::writeCard(const ImportDatabase::Row& card, CardPart& part) const {
    std::string& out = part.text;
    if (part.cards > 0) out += ',';

    const std::int64_t cardID = card.integer("id");
    // A card or note id held twice (a table that lost its key) would give
    // two cards one id; the rows come in id order, so a repeat is adjacent
    // (and within one key range).
    if (part.previousCard == cardID) throw ImportFailure(Kind::unsupportedSchema);
    part.previousCard = cardID;
    const std::int64_t originalDeck = card.integer("odid");
    const std::int64_t homeDeck = originalDeck != 0 ? originalDeck : card.integer("did");

    if (card.find("note") == nullptr) throw ImportFailure(Kind::missingReference);
    const std::int64_t notetypeID = card.integer("mid");
    const std::string notetypeKey = std::to_string(notetypeID);
    auto notetype = notetypes.find(notetypeKey);
    auto deckName = deckNames.find(homeDeck);
    if (notetype == notetypes.end() || deckName == deckNames.end())
        throw ImportFailure(Kind::missingReference);
    const NotetypeMeta& meta = notetype->second;

    const std::vector<std::string_view> values = splitFields(card.text("flds"));
    if (values.size() != meta.fields.size()) throw ImportFailure(Kind::unexpectedFieldCount);
    FieldMap fields;
    for (std::size_t index = 0; index < values.size(); ++index)
        fields.emplace(meta.fields[index], values[index]); // a repeated name keeps its first value

    auto cloze = part.clozeNotetypes.find(notetypeKey);
    if (cloze == part.clozeNotetypes.end()) {
        const bool isCloze =
            std::any_of(meta.templates.begin(), meta.templates.end(),
                        [](const TemplateMeta& t) { return t.qfmt.find("{{cloze:") != std::string::npos; });
        cloze = part.clozeNotetypes.emplace(notetypeKey, isCloze).first;
    }
    const std::int64_t ord = card.integer("ord");
    const CardText::Derived derived = CardText::derive(fields, meta.fields, meta.name, ord, cloze->second);

    auto preset = deckPresets.find(homeDeck);
    const std::string* presetKey = preset != deckPresets.end() ? &preset->second : nullptr;
    const Scheduling& scheduling = schedulingFor(presetKey, part);

    // The Anki history replayed from a new card.
    fsrs::FSRSCard state(fsrs::FSRSState::learning, 0, std::nullopt, std::nullopt,
                         static_cast<double>(cardID) / 1000);
    std::int64_t answers = 0;
    std::optional<double> lastAnswer;
    const auto [firstAnswer, pastAnswers] =
        std::equal_range(history.begin(), history.end(), CardAnswer{cardID, {}},
                         [](const CardAnswer& a, const CardAnswer& b) { return a.card < b.card; });
    for (auto answer = firstAnswer; answer != pastAnswers; ++answer)
        state = scheduling.scheduler.review(state, answer->answer.rating, answer->answer.at);
    answers = static_cast<std::int64_t>(pastAnswers - firstAnswer);
    if (firstAnswer != pastAnswers) lastAnswer = std::prev(pastAnswers)->answer.at;

    // Anki's own memory state, when usable, replaces the replayed one.
    const std::int64_t type = card.integer("type");
    if (std::optional<Memory> memory = storedMemory(card.text("data"))) {
        const std::int64_t left = card.integer("left");
        const std::int64_t remaining = std::max<std::int64_t>(left % 1000, 1);
        if (type == 2) {
            state.state = fsrs::FSRSState::review;
            state.step = std::nullopt;
        } else {
            state.state = type == 3 ? fsrs::FSRSState::relearning : fsrs::FSRSState::learning;
            const std::int64_t count =
                type == 3 ? scheduling.relearningStepCount : scheduling.learningStepCount;
            state.step = std::max<std::int64_t>(count - remaining, 0);
        }
        state.stability = memory->stability;
        state.difficulty = memory->difficulty;
        state.lastReview = lastAnswer;
    }

    const std::int64_t due = card.integer("due");
    if (type != 0) {
        const std::int64_t originalDue = card.integer("odue");
        const std::int64_t day = originalDeck != 0 && originalDue != 0 ? originalDue : due;
        state.due = day <= largestDayNumber ? static_cast<double>(day) * 86400 + static_cast<double>(crt)
                                            : static_cast<double>(day);
    }

    CardSource written;
    written.cid = cardID;
    written.nid = card.integer("nid");
    written.home_deck = deckName->second;
    written.notetype = meta.name;
    written.notetype_id = notetypeID;
    written.ord = ord;
    written.fields = &fields;
    if (type == 0) written.position = due;
    if (presetKey != nullptr) written.preset = *presetKey;
    written.spoken_question = derived.question;
    written.expected_answer = derived.answer;
    written.voice_eligible = derived.voiceEligible;
    written.suspended = card.integer("queue") == -1;
    written.reviews = answers;
    written.state.state = fsrs::rawValue(state.state);
    written.state.step = state.step;
    written.state.stability = state.stability;
    written.state.difficulty = state.difficulty;
    written.state.due = isoDate(state.due);
    if (state.lastReview) written.state.last_review = isoDate(*state.lastReview);
    bundle::put(out, written);
    ++part.cards;
}

// One review-log row as a history object, the column names quoted once per reader.
void Conversion::writeReview(const ImportDatabase::Row& row, std::vector<std::string>& keys,
                             ReviewPart& part) const {
    if (keys.empty())
        for (std::size_t column = 0; column < row.columnCount(); ++column)
            keys.push_back(jsonQuoted(row.columnName(column)) + ":");
    std::string& out = part.text;
    if (!out.empty()) out += ',';
    out += '{';
    bool first = true;
    for (std::size_t column = 0; column < row.columnCount(); ++column) {
        const ImportDatabase::Value& value = row.value(column);
        if (std::holds_alternative<std::monostate>(value)) continue;
        if (!first) out += ',';
        first = false;
        out += keys[column];
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            bundle::put(out, *number);
        } else if (const auto* real = std::get_if<double>(&value)) {
            bundle::put(out, *real);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            bundle::put(out, *text);
        } else {
            throw JsonWriteError("A review log value of raw bytes has no JSON form");
        }
    }
    out += '}';
}

} // namespace

Converted convert(ImportDatabase& database, const CollectionIDSource& newCollectionID, std::size_t readers) {
    return Conversion(database, readers, true).run(newCollectionID);
}

Converted convert(ImportDatabase& database, const CollectionIDSource& newCollectionID) {
    return convert(database, newCollectionID, 0);
}

Converted convert(ImportDatabase& database) {
    return convert(database, randomUUID);
}

PreparedCollection prepare(const std::filesystem::path& package, const std::filesystem::path& parent) {
    // The bundle is checked while it is written.
    return prepare(
        package, parent,
        [](ImportDatabase& database) { return Conversion(database, 0, false).run(randomUUID); },
        [](const std::vector<std::string_view>& bundle) { check(bundle); });
}

} // namespace vellorin::AnkiImport
