#include "cli/CardsCLI.hpp"
#include "core/collection/DeckName.hpp"

#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/StoreError.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "core/csv/AnkiDeckImport.hpp"
#include "core/csv/CSVFile.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/csv/NotesDeckImport.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/media/MediaPack.hpp"
#include "core/media/UserMedia.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/stats/CollectionStats.hpp"
#include "core/store/CardScope.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <istream>
#include <iterator>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unicode/timezone.h>
#include <unistd.h>

namespace vellorin::CardsCLI {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* hint = "run `vellorin cards help`";
constexpr int64_t attachmentLimitBytes = 50LL * 1024 * 1024;
constexpr int64_t deckOptionLimit = 99'999;
constexpr double maximumNow = 1e11;

Pusher& pusher() {
    static Pusher current;
    return current;
}

std::string idText(int64_t id) { return std::to_string(id); }

// Texts that are not UTF-8 (a field, a path) are written with U+FFFD.
void repairText(json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (!text::isValidUtf8(text))
            text = text::fromScalars(text::toScalars(text));
    } else if (value.is_object()) {
        json repaired = json::object();
        for (auto& [key, item] : value.items()) {
            repairText(item);
            std::string name = text::isValidUtf8(key) ? key : text::fromScalars(text::toScalars(key));
            repaired[name] = std::move(item);
        }
        value = std::move(repaired);
    } else if (value.is_array()) {
        for (auto& item : value)
            repairText(item);
    }
}

std::string answerText(json answer) {
    std::string collection = "unknown";
    try {
        collection = Config::supportDirectory().string();
    } catch (const std::exception&) {
    }
    answer["collection"] = collection;
    answer["scratch"] = Config::scratchPath().has_value();
    repairText(answer);
    try {
        return writeJson(answer, SlashEscaping::unescaped, JsonLayout::pretty) + "\n";
    } catch (const JsonWriteError& error) {
        throw CardsError(std::string("the answer holds a value JSON cannot write: ") + error.what());
    }
}

struct Run {
    const Options& options;
    std::ostream& out;
    std::istream& in;

    void emit(json answer) { out << answerText(std::move(answer)) << std::flush; }

    Store load() { return Store::load(SyncManager::shared()); }

    std::string device() const { return options.string("source").value_or("cli"); }

    std::string push() {
        if (pusher())
            return pusher()();
        try {
            BackupState state = SyncManager::shared().push();
            if (state.healthy)
                return fmt::format("pushed ({} reviews mirrored)", state.entriesBackedUp);
            return state.message.value_or("not healthy");
        } catch (const std::exception& error) {
            return std::string("not pushed: ") + error.what();
        }
    }

    // One append holds every line of the edit, so a failure leaves all of it or none.
    void append(std::vector<ContentRecord> lines, const Store& store) {
        for (auto& line : lines)
            line.device = device();
        ContentStore::orderAfter(lines, store.latestContentTs);
        ContentStore::append(lines, store.contentURL);
    }

    std::optional<int64_t> cardID() const {
        std::optional<std::string> text =
            options.words.empty() ? options.string("id") : std::optional<std::string>(options.words.front());
        return text ? parseInteger(*text) : std::nullopt;
    }

    const BundleCard& card(const Store& store) {
        const std::optional<int64_t> id = cardID();
        if (!id)
            throw CardsError("give a card id: `vellorin cards get 1785750468349`");
        const BundleCard* found = store.card(*id);
        if (!found)
            throw CardsError(fmt::format("no card {} — `vellorin cards list --search …` to find one", *id));
        return *found;
    }

    static std::optional<int64_t> parseInteger(std::string_view text) {
        if (text.empty())
            return std::nullopt;
        size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
        if (i == text.size())
            return std::nullopt;
        int64_t value = 0;
        bool negative = text[0] == '-';
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            if (__builtin_mul_overflow(value, 10, &value) ||
                __builtin_sub_overflow(value, text[i] - '0', &value))
                return std::nullopt;
        }
        if (!negative) {
            if (value == INT64_MIN)
                return std::nullopt;
            value = -value;
        }
        return value;
    }

    // --- Reading ------------------------------------------------------------------

    void decks() {
        Store store = load();
        double now = Authoring::nowSeconds();
        auto all = store.summaries(now, false, StudyScope::all);
        auto visual = store.summaries(now, false, StudyScope::visualOnly);
        json list = json::array();
        for (const auto& summary : all) {
            std::string name = summary.name.value_or("");
            int64_t visualDue = 0;
            for (const auto& v : visual)
                if (v.name == summary.name)
                    visualDue = v.new_ + v.learning + v.review;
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

    void notetypes() {
        Store store = load();
        std::set<int64_t> creatable;
        for (const auto& entry : store.creatableNotetypes())
            creatable.insert(entry.id);
        std::vector<json> items;
        for (const auto& [key, meta] : store.notetypes) {
            auto id = parseInteger(key);
            if (!id)
                continue;
            items.push_back({{"id", idText(*id)},
                             {"name", meta.name},
                             {"fields", meta.fields},
                             {"creatable", creatable.count(*id) > 0},
                             {"question_field", meta.fields.empty() ? std::string() : meta.fields.front()},
                             {"cards_per_note", meta.name == "Cloze"
                                                    ? std::string("one per {{c1::…}} number")
                                                    : std::to_string(std::max<size_t>(1, meta.templates.size()))}});
        }
        std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
            return a["name"].get<std::string>() < b["name"].get<std::string>();
        });
        emit({{"notetypes", items}});
    }

    void list() {
        // Nothing `list` prints depends on a review, and the reviews are most of a load.
        Store store = CardScope::withoutReviews(SyncManager::shared());
        int64_t limit = 50;
        if (options.values.count("limit")) {
            auto given = options.integer("limit");
            if (given && *given < 0)
                throw CardsError("--limit takes a count of 0 or more");
            if (given)
                limit = *given;
        }
        auto deck = options.string("deck");
        std::string search = options.string("search").value_or("");
        std::string needle = text::folded(search);
        json cards = json::array();
        int64_t total = 0;
        // Pointers, not copies: a list of 100,000 cards is answered from the loaded store in place.
        // Deck names compare in canonical form, as the queues and limits compare them.
        const DeckFilter filter(deck);
        std::vector<const BundleCard*> inDeck;
        inDeck.reserve(store.cards.size());
        for (const BundleCard& card : store.cards)
            if (filter.contains(card.home_deck)) inDeck.push_back(&card);
        std::stable_sort(inDeck.begin(), inDeck.end(),
                         [](const BundleCard* a, const BundleCard* b) { return a->cid < b->cid; });
        for (const BundleCard* pointer : inDeck) {
            const BundleCard& card = *pointer;
            if (card.deleted && !options.flag("include-deleted"))
                continue;
            if (!needle.empty()) {
                std::string haystack = card.spoken_question + " " + card.expected_answer + " " + card.home_deck;
                for (const auto& [name, html] : card.fields)
                    haystack += " " + html;
                if (text::folded(haystack).find(needle) == std::string::npos)
                    continue;
            }
            if (total < limit)
                cards.push_back(brief(card, store));
            ++total;
        }
        emit({{"total", total}, {"returned", std::min(total, limit)}, {"cards", cards}});
    }

    void get() {
        // Only the card's own reviews are read, unless its answers depend on the others'.
        const std::optional<int64_t> id = cardID();
        SyncManager& sync = SyncManager::shared();
        Store store = id ? CardScope::forCard(sync, *id) : CardScope::withoutReviews(sync);
        emit(getAnswer(card(store), store));
    }

    void stats() {
        StatsCalendar calendar;
        if (auto given = options.string("timezone")) {
            auto zone = timeZone(*given);
            if (!zone)
                throw CardsError("--timezone expects a zone name (Europe/Paris) or an offset (+03:00)");
            calendar.timeZone = *zone;
        }
        double now = Authoring::nowSeconds();
        if (auto given = options.string("now")) {
            char* end = nullptr;
            double value = std::strtod(given->c_str(), &end);
            // Far beyond it, the day numbers of the report no longer fit an integer.
            if (!end || *end != '\0' || given->empty() || !std::isfinite(value) || std::abs(value) > maximumNow)
                throw CardsError("--now is seconds since 1970, at most 100000000000 either way");
            now = value;
        }
        Store store = load();
        auto deck = options.string("deck");
        if (deck) {
            auto names = store.deckNames();
            if (std::find(names.begin(), names.end(), *deck) == names.end())
                throw CardsError("no deck is called \"" + *deck + "\". `vellorin cards decks` lists them.");
        }
        auto history = AnkiHistory::load(store);
        std::vector<std::string> topDecks = store.topDecks();
        const CollectionStats::Basis basis(store, history, now, calendar);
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

    // A zone the platform knows by name, else an offset such as "+03:00" or "-5".
    static std::optional<std::string> timeZone(const std::string& text) {
        icu::UnicodeString id = icu::UnicodeString::fromUTF8(text);
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
        icu::UnicodeString resolved;
        if (zone && zone->getID(resolved) != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID))
            return text;
        std::vector<std::string> pieces;
        std::string piece;
        for (char c : text + ":") {
            if (c == ':') {
                if (!piece.empty())
                    pieces.push_back(piece);
                piece.clear();
            } else {
                piece += c;
            }
        }
        if (pieces.empty())
            return std::nullopt;
        std::string hoursText;
        for (char c : pieces[0])
            if (c != '+')
                hoursText += c;
        auto hours = parseInteger(hoursText);
        if (!hours || hoursText.starts_with("+") || *hours < -18 || *hours > 18)
            return std::nullopt;
        int64_t minutes = 0;
        if (pieces.size() > 1)
            if (auto given = parseInteger(pieces[1]); given && *given >= 0 && *given < 60)
                minutes = *given;
        int64_t seconds = std::abs(*hours) * 3600 + minutes * 60;
        if (text.starts_with("-"))
            seconds = -seconds;
        if (std::abs(seconds) > 18 * 3600)
            return std::nullopt;
        int64_t magnitude = std::abs(seconds);
        return fmt::format("GMT{}{:02}:{:02}", seconds < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
    }

    // --- Writing one note -------------------------------------------------------------

    void add() {
        Store store = load();
        auto deck = options.string("deck");
        if (!deck)
            throw CardsError("--deck is required. `vellorin cards decks` lists them.");
        auto [notetypeID, meta] = notetype(options.string("type"), store);
        FieldMap fields = options.fields(&meta, true);
        if (auto oversized = CSVImport::oversizedField(fields))
            throw CardsError(*oversized);
        if (auto control = CSVImport::controlInField(fields))
            throw CardsError(*control);
        std::string question = meta.fields.empty() ? "" : fields[meta.fields.front()];
        if (meta.fields.empty() || question.empty())
            throw CardsError(fmt::format("the first field ({}) is what gets asked, so it cannot be empty",
                                         meta.fields.empty() ? "?" : meta.fields.front()));
        checkCloze(meta, fields);
        auto matches = Authoring::duplicates(question, meta, store.cards);
        if (!matches.empty() && !options.flag("force")) {
            json list = json::array();
            for (const auto& match : matches)
                list.push_back(brief(match, store));
            emit({{"status", "duplicate"},
                  {"message", "a card with this question already exists — pass --force to add anyway"},
                  {"matches", list}});
            throw ExitSilently{};
        }
        if (options.flag("dry-run")) {
            emit({{"status", "dry-run"},
                  {"deck", *deck},
                  {"notetype", meta.name},
                  {"fields", fields},
                  {"cards_would_be_created", Authoring::ordinals(meta, fields).size()}});
            return;
        }
        checkImageFields(options.images(), meta);
        for (const auto& [field, path] : options.images())
            checkAttachable(expandHome(path));
        attachImages(options.images(), fields, store);
        auto lines = Authoring::create(*deck, notetypeID, meta, fields, store.takenIDs(),
                                       Authoring::nowSeconds());
        append(lines, store);
        Store reloaded = load();
        json ids = json::array(), cards = json::array();
        for (const auto& line : lines) {
            ids.push_back(idText(*line.card_id));
            if (const BundleCard* made = reloaded.card(*line.card_id))
                cards.push_back(full(*made, reloaded));
        }
        emit({{"status", "added"},
              {"card_ids", ids},
              {"deck", *deck},
              {"notetype", meta.name},
              {"cards", cards},
              {"sync", push()}});
    }

    void edit() {
        Store store = load();
        BundleCard found = card(store);
        auto meta = store.notetypeFor(found);
        FieldMap fields = found.fields;
        const FieldMap given = options.fields(meta ? &*meta : nullptr, false);
        if (auto control = CSVImport::controlInField(given))
            throw CardsError(*control);
        for (auto& [name, value] : given)
            fields[name] = value;
        if (auto oversized = CSVImport::oversizedField(fields))
            throw CardsError(*oversized);
        for (const std::string& name : options.all("remove-image"))
            for (auto& [field, value] : fields)
                value = UserMedia::removing(name, value);
        if (meta)
            checkImageFields(options.images(), *meta);
        for (const auto& [field, path] : options.images())
            checkAttachable(expandHome(path));
        attachImages(options.images(), fields, store);
        std::string deck = options.string("deck").value_or(found.home_deck);
        auto lines = Authoring::update(found, store.siblings(found), fields, deck, meta ? &*meta : nullptr,
                                       store.takenIDs(), Authoring::nowSeconds());
        if (lines.empty()) {
            emit({{"status", "unchanged"}, {"card_id", idText(found.cid)}});
            return;
        }
        append(lines, store);
        Store reloaded = load();
        json touched = json::array();
        for (const auto& line : lines)
            if (line.card_id && *line.card_id != found.cid)
                touched.push_back(idText(*line.card_id));
        const BundleCard* now = reloaded.card(found.cid);
        emit({{"status", "edited"},
              {"card_id", idText(found.cid)},
              {"card", now ? full(*now, reloaded) : json::object()},
              {"also_touched", touched},
              {"sync", push()}});
    }

    void setDeleted(bool deleted) {
        Store store = load();
        const BundleCard& found = card(store);
        ContentRecord line;
        line.ts = Authoring::nowSeconds();
        line.iso = ContentRecord::isoText(line.ts);
        line.kind = "card";
        line.card_id = found.cid;
        line.op = deleted ? "delete" : "restore";
        append({line}, store);
        emit({{"status", deleted ? "deleted" : "restored"},
              {"card_id", idText(found.cid)},
              {"note", deleted ? "the card stops coming up; its reviews are untouched and `restore` brings it back"
                               : "the card is back in the queues"},
              {"sync", push()}});
    }

    // --- The JSON batch ------------------------------------------------------------------

    void importCards() {
        std::string name = !options.words.empty() ? options.words.front() : options.string("file").value_or("-");
        const bool standardInput = name == "-";
        std::string extension = fs::path(name).extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const std::string fileName = fs::path(name).filename().string();
        const auto deck = options.string("deck");
        const auto pushed = [this] { return push(); };
        if (!standardInput && (extension == ".apkg" || extension == ".colpkg")) {
            readInput(name, false);
            AnkiDeckImport::LoadedPackage package = AnkiDeckImport::read(name, deck);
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
        std::string bytes;
        if (standardInput)
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        else
            bytes = readInput(name);
        if (spreadsheet(extension, bytes))
            throw CardsError(fileName + " is a spreadsheet, not a text file of cards: save it as CSV from the "
                                        "spreadsheet program (Save As, CSV) and import that file");
        // Question-and-answer lines are notes, whatever their colons look like.
        const bool notes = extension == ".md" || extension == ".markdown" || options.flag("notes") ||
                           (!options.flag("csv") && NotesDeckImport::questionAnswerText(bytes));
        const bool csv = extension == ".csv" || extension == ".tsv" || extension == ".txt" || options.flag("csv");
        if (notes || csv) {
            if (int64_t(bytes.size()) > CSVFile::maximumBytes)
                throw CardsError(fileName + " is too big to be a file of cards");
            CSVFile decoded(bytes, fileName);
            if (notes)
                decoded = NotesDeckImport::csvFile(decoded, deck);
            return emit(importCSVFile(decoded, std::nullopt, options, pushed));
        }
        importBatch(bytes, load());
    }

    // A workbook of a spreadsheet program, by its name or by its container.
    static bool spreadsheet(const std::string& extension, std::string_view bytes) {
        for (const char* named : {".xlsx", ".xlsm", ".xls", ".ods", ".numbers"})
            if (extension == named) return true;
        if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return true; // the older binary workbook
        if (!bytes.starts_with("PK\x03\x04")) return false;
        const std::string_view head = bytes.substr(0, 4096);
        return head.find("xl/") != std::string_view::npos ||
               head.find("application/vnd.oasis.opendocument.spreadsheet") != std::string_view::npos;
    }

    // With `read` off, only checks that it could be read.
    std::string readInput(const std::string& name, bool read = true) {
        // Only a regular file is read, so a FIFO or a device never blocks or floods the run.
        struct stat info {};
        if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 256LL * 1024 * 1024 ||
            ::access(name.c_str(), R_OK) != 0)
            throw CardsError("could not read " + name);
        if (!read)
            return {};
        try {
            return readFile(name);
        } catch (const std::exception&) {
            throw CardsError("could not read " + name);
        }
    }

    struct BatchItem {
        std::string deck;
        int64_t notetypeID = 0;
        NotetypeMeta meta;
        FieldMap fields;
        std::vector<std::pair<std::string, std::string>> images;
    };

    BatchItem batchItem(const json& object, const Store& store) {
        BatchItem made;
        auto deck = object.find("deck");
        if (deck == object.end() || !deck->is_string() || deck->get<std::string>().empty())
            throw CardsError("every card needs a \"deck\"");
        made.deck = deck->get<std::string>();
        std::optional<std::string> typeName;
        if (auto type = object.find("type"); type != object.end()) {
            if (type->is_string())
                typeName = type->get<std::string>();
        } else if (auto notetypeKey = object.find("notetype");
                   notetypeKey != object.end() && notetypeKey->is_string()) {
            typeName = notetypeKey->get<std::string>();
        }
        std::tie(made.notetypeID, made.meta) = notetype(typeName, store);
        if (auto fields = object.find("fields"); fields != object.end() && fields->is_object() &&
                                                 std::all_of(fields->begin(), fields->end(),
                                                             [](const json& v) { return v.is_string(); }))
            for (auto& [key, value] : fields->items())
                made.fields[key] = value.get<std::string>();
        const auto& names = made.meta.fields;
        auto shorthand = [&](const char* key, size_t index) {
            auto found = object.find(key);
            if (found != object.end() && found->is_string() && index < names.size())
                made.fields[names[index]] = found->get<std::string>();
        };
        shorthand("front", 0);
        shorthand("back", 1);
        shorthand("text", 0);
        for (const auto& [key, value] : made.fields)
            if (std::find(names.begin(), names.end(), key) == names.end())
                throw CardsError(fmt::format("{} has no field \"{}\" — it has {}", made.meta.name, key,
                                             quotedList(names)));
        if (auto oversized = CSVImport::oversizedField(made.fields))
            throw CardsError(*oversized);
        if (auto control = CSVImport::controlInField(made.fields))
            throw CardsError(*control);
        if (names.empty())
            throw CardsError("the first field cannot be empty");
        if (made.fields[names.front()].empty())
            throw CardsError(names.front() + " cannot be empty");
        checkCloze(made.meta, made.fields);
        if (auto images = object.find("images"); images != object.end() && images->is_object() &&
                                                 std::all_of(images->begin(), images->end(),
                                                             [](const json& v) { return v.is_string(); }))
            for (auto& [field, path] : images->items())
                made.images.emplace_back(field, path.get<std::string>());
        checkImageFields(made.images, made.meta);
        return made;
    }

    // The batch is written in one append at the end, as a CSV import is: reloading the
    // collection after every card cost a whole load per card. A card that repeats one
    // added earlier in the same batch first writes what is pending and reloads, so that
    // it is answered as before, with the earlier card found in the collection.
    void importBatch(const std::string& bytes, Store store) {
        ParsedBatch batch = parseBatch(bytes);
        json& items = batch.items;
        if (!std::all_of(items.begin(), items.end(), [](const json& item) { return item.is_object(); }))
            throw CardsError("expected an array of card objects — see help.");
        bool dryRun = options.flag("dry-run");
        int64_t added = 0, skipped = 0;
        json results = json::array();
        Authoring::DuplicateIndex asked = CSVImport::duplicateIndex(store);
        Authoring::TakenIDs taken = store.takenIDs();
        Authoring::Minter minter{taken};
        std::vector<ContentRecord> pending;
        // Question keys of the cards pending, by note type name.
        std::map<std::string, std::set<std::string>> pendingKeys;
        const auto writePending = [&] {
            if (pending.empty()) return;
            append(std::move(pending), store);
            pending.clear();
            pendingKeys.clear();
            store = load();
            asked = CSVImport::duplicateIndex(store);
            taken = store.takenIDs();
            minter.next = std::numeric_limits<int64_t>::min();
        };
        for (size_t index = 0; index < items.size(); ++index) {
            try {
                if (batch.tooDeep.count(index))
                    throw CardsError(vellorin::json::tooDeepText());
                BatchItem made = batchItem(items[index], store);
                const std::string& question = made.fields[made.meta.fields.front()];
                const std::string key = Authoring::questionKey(question);
                if (!key.empty() && pendingKeys[made.meta.name].contains(key)) writePending();
                std::vector<BundleCard> matches;
                for (int64_t id : asked.matchesKey(key, made.meta.name))
                    if (const BundleCard* card = store.card(id)) matches.push_back(*card);
                if (!matches.empty() && !options.flag("force")) {
                    json list = json::array();
                    for (const auto& match : matches)
                        list.push_back(brief(match, store));
                    results.push_back({{"index", index}, {"status", "duplicate"}, {"matches", list}});
                    ++skipped;
                    continue;
                }
                if (dryRun) {
                    results.push_back(
                        {{"index", index}, {"status", "dry-run"}, {"deck", made.deck}, {"fields", made.fields}});
                    continue;
                }
                for (const auto& [field, path] : made.images)
                    checkAttachable(expandHome(path));
                attachImages(made.images, made.fields, store);
                auto lines = Authoring::create(made.deck, made.notetypeID, made.meta, made.fields, minter,
                                               Authoring::nowSeconds());
                json ids = json::array();
                for (const auto& line : lines)
                    ids.push_back(idText(*line.card_id));
                pending.insert(pending.end(), lines.begin(), lines.end());
                if (!key.empty()) pendingKeys[made.meta.name].insert(key);
                results.push_back({{"index", index}, {"status", "added"}, {"deck", made.deck}, {"card_ids", ids}});
                ++added;
            } catch (const std::exception& error) {
                results.push_back({{"index", index}, {"status", "error"}, {"error", error.what()}});
                ++skipped;
            }
        }
        if (!pending.empty()) append(std::move(pending), store);
        const bool everyItemFailed = !results.empty() && std::all_of(results.begin(), results.end(), [](const json& r) {
            return r["status"] == "error";
        });
        emit({{"added", added},
              {"skipped", skipped},
              {"total", items.size()},
              {"results", results},
              {"sync", dryRun ? std::string("skipped (dry run)") : push()}});
        if (everyItemFailed)
            throw ExitSilently{};
    }

    // --- Decks ----------------------------------------------------------------------------

    std::optional<std::string> deckName() const {
        return options.words.empty() ? options.string("deck") : std::optional<std::string>(options.words.front());
    }

    void deckNew() {
        Store store = load();
        auto name = deckName();
        if (!name)
            throw CardsError("name it: `vellorin cards deck-new \"HdA::Renaissance\"`");
        auto lines = Authoring::createDeck(*name, store.deckNames(), Authoring::nowSeconds());
        std::string cleaned = *lines.front().deck;
        append(lines, store);
        Store reloaded = load();
        DeckLimits limits = reloaded.deckLimits(cleaned);
        emit({{"status", "created"},
              {"deck", cleaned},
              {"shows_in_deck_list_as", cleaned.substr(0, cleaned.find("::"))},
              {"new_per_day", limits.newPerDay},
              {"reviews_per_day", limits.reviewsPerDay},
              {"sync", push()}});
    }

    void deckRename() {
        Store store = load();
        std::optional<std::string> from, to;
        if (options.words.size() >= 2) {
            from = options.words[0];
            to = options.words[1];
        } else if (options.words.size() == 1) {
            from = options.words[0];
            to = options.string("to");
        } else {
            from = options.string("deck");
            to = options.string("to");
        }
        if (!from || !to)
            throw CardsError("give both names: `vellorin cards deck-rename \"Old name\" \"New name\"`");
        requireDeck(store, *from);
        auto lines = Authoring::renameDeck(*from, *to, store.cards, Authoring::nowSeconds(), store.declaredDecks);
        if (lines.empty()) {
            emit({{"status", "unchanged"}, {"deck", *from}});
            return;
        }
        int64_t moved = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.kind == "card"; });
        std::string cleaned = Authoring::cleanDeckName(*to);
        // Its limits and walk setting, and its sub-decks', go to the new names, as the options sheet keeps them.
        for (ContentRecord& line : Authoring::renamedDeckSettings(*from, cleaned, store.deckOverrides, lines.back().ts))
            lines.push_back(std::move(line));
        append(lines, store);
        emit({{"status", "renamed"}, {"from", *from}, {"to", cleaned}, {"cards_moved", moved}, {"sync", push()}});
    }

    void deckDelete() {
        Store store = load();
        auto name = deckName();
        if (!name)
            throw CardsError("name it: `vellorin cards deck-delete \"HdA::Renaissance\"`");
        requireDeck(store, *name);
        auto lines = Authoring::deleteDeck(*name, store.cards, Authoring::nowSeconds(), store.declaredDecks);
        append(lines, store);
        emit({{"status", "deleted"}, {"deck", *name}, {"sync", push()}});
    }

    void deckOptions() {
        Store store = load();
        auto name = deckName();
        if (!name)
            throw CardsError("name the deck: `vellorin cards deck-options HdA --new-per-day 0`");
        auto limit = [&](const char* option) -> std::optional<int64_t> {
            auto value = options.integer(option);
            if (value && (*value < 0 || *value > deckOptionLimit))
                throw CardsError(fmt::format("--{} takes a number from 0 to {}", option, deckOptionLimit));
            return value;
        };
        auto newPerDay = limit("new-per-day");
        auto reviewsPerDay = limit("reviews-per-day");
        std::optional<bool> walkNew;
        if (auto given = options.string("walk-new")) {
            std::string word = *given;
            std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (word == "on" || word == "true" || word == "yes")
                walkNew = true;
            else if (word == "off" || word == "false" || word == "no")
                walkNew = false;
            else
                throw CardsError("--walk-new takes on or off");
            if (name->find("::") != std::string::npos)
                throw CardsError("--walk-new is a top-level deck's option: set it on \"" +
                                 name->substr(0, name->find("::")) + "\"");
        }
        if (!newPerDay && !reviewsPerDay && !walkNew) {
            DeckLimits limits = store.deckLimits(*name);
            auto imported = store.importedLimits.find(canonicalDeckName(*name));
            emit({{"deck", *name},
                  {"new_per_day", limits.newPerDay},
                  {"reviews_per_day", limits.reviewsPerDay},
                  {"walk_new", store.introducesNewOnWalk(*name)},
                  {"imported_from_anki", imported == store.importedLimits.end() ? 20 : imported->second.newPerDay}});
            return;
        }
        ContentRecord line = ContentRecord::deckLine(*name, "", Authoring::nowSeconds());
        line.op.reset();
        line.new_per_day = newPerDay;
        line.reviews_per_day = reviewsPerDay;
        line.walk_new = walkNew;
        append({line}, store);
        Store reloaded = load();
        DeckLimits limits = reloaded.deckLimits(*name);
        emit({{"status", "set"},
              {"deck", *name},
              {"new_per_day", limits.newPerDay},
              {"reviews_per_day", limits.reviewsPerDay},
              {"walk_new", reloaded.introducesNewOnWalk(*name)},
              {"sync", push()}});
    }

    static void requireDeck(const Store& store, const std::string& name) {
        auto names = store.deckNames();
        if (std::find(names.begin(), names.end(), name) == names.end())
            throw CardsError("no deck called \"" + name + "\"");
    }

    static std::string quotedList(const std::vector<std::string>& names) {
        std::string out = "[";
        for (size_t i = 0; i < names.size(); ++i)
            out += (i ? ", \"" : "\"") + names[i] + "\"";
        return out + "]";
    }

    // A cloze note without a deletion would make no card at all.
    static void checkCloze(const NotetypeMeta& meta, const FieldMap& fields) {
        if (!meta.isCloze() || meta.fields.empty())
            return;
        auto found = fields.find(meta.fields.front());
        const std::string text = found == fields.end() ? "" : found->second;
        size_t at = text.find("{{c");
        bool any = false;
        while (at != std::string::npos && !any) {
            size_t digits = at + 3;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
                ++digits;
            any = digits > at + 3 && text.compare(digits, 2, "::") == 0 && text.find("}}", digits) != std::string::npos;
            at = text.find("{{c", at + 1);
        }
        if (!any)
            throw CardsError("a Cloze note needs at least one {{c1::…}} deletion");
    }

    // A picture or sound goes into a field the note type has, never a new one.
    static void checkImageFields(const std::vector<std::pair<std::string, std::string>>& images,
                                 const NotetypeMeta& meta) {
        for (const auto& [field, path] : images)
            if (std::find(meta.fields.begin(), meta.fields.end(), field) == meta.fields.end())
                throw CardsError(fmt::format("{} has no field \"{}\" — it has {}", meta.name, field,
                                             quotedList(meta.fields)));
    }

    static std::string expandHome(const std::string& path) {
        if (path == "~" || path.starts_with("~/"))
            if (const char* home = std::getenv("HOME"))
                return std::string(home) + path.substr(1);
        return path;
    }

};

// The options each word reads; any other is a typing mistake that would
// otherwise be acted on as if it were not there.
void checkOptionNames(const std::string& word, const Options& options) {
    static const std::set<std::string> card = {"deck", "front", "back", "text", "field", "image", "source"};
    static const std::map<std::string, std::set<std::string>> known = {
        {"decks", {}},
        {"notetypes", {}},
        {"list", {"deck", "search", "limit", "include-deleted"}},
        {"get", {"id"}},
        {"stats", {"deck", "every-deck", "timezone", "now"}},
        {"add", {"type", "force", "dry-run"}},
        {"edit", {"id", "remove-image"}},
        {"delete", {"id", "source"}},
        {"restore", {"id", "source"}},
        {"import",
         {"file", "deck", "type", "notes", "csv", "force", "dry-run", "source", "separator", "html",
          "no-html", "header", "no-header", "no-formatting", "column", "update"}},
        {"deck-new", {"deck", "source"}},
        {"deck-rename", {"deck", "to", "source"}},
        {"deck-delete", {"deck", "source"}},
        {"deck-options", {"deck", "new-per-day", "reviews-per-day", "walk-new", "source"}},
    };
    const auto found = known.find(word);
    if (found == known.end())
        return;
    const auto allowed = [&](const std::string& name) {
        return found->second.count(name) || ((word == "add" || word == "edit") && card.count(name));
    };
    std::vector<std::string> given;
    for (const auto& [name, values] : options.values)
        given.push_back(name);
    given.insert(given.end(), options.flags.begin(), options.flags.end());
    for (const std::string& name : given)
        if (!allowed(name))
            throw CardsError(fmt::format("`cards {}` has no option --{}", word, name));
    // An option that takes a value and was given none would otherwise be read as not given at all.
    for (const std::string& name : options.flags)
        if (!Options::valueless().count(name))
            throw CardsError(fmt::format("--{} needs a value after it", name));
}

const std::vector<std::string_view> helpLines = {
    "vellorin cards — read and write the collection. Every command prints one JSON",
    "object on stdout and exits non-zero if it failed.",
    "",
    "LOOK FIRST",
    "  cards decks                       decks, their counts and daily limits",
    "  cards notetypes                   notetypes, their fields, which are creatable",
    "  cards list [--deck D] [--search S] [--limit N] [--include-deleted]",
    "  cards get <card-id>               everything about one card, plus its siblings",
    "  cards stats [--deck D] [--every-deck]",
    "                                    Anki's statistics: today, reviews per day,",
    "                                    card counts, future due, intervals, FSRS",
    "                                    memory, hours, buttons, retention, streak",
    "",
    "WRITE",
    "  cards add --deck D [--type Basic|Cloze]",
    "            --front \"…\" --back \"…\"        (or --field Name=Value, repeatable)",
    "            [--image Back=/path/to.jpg]   (repeatable; also mp3 for [sound:…].",
    "                                           A second picture goes beside the first)",
    "            [--force] [--dry-run] [--source you]",
    "  cards edit <card-id> [--deck D] [--front …] [--back …] [--field N=V]",
    "            [--image F=path] [--remove-image vd-….jpg]",
    "  cards delete <card-id>            stops the card; reviews kept; reversible",
    "  cards restore <card-id>",
    "  cards import <file.json | ->      a batch, which is how agents write cards",
    "  cards import <file.csv|.tsv|.txt> --deck D     a CSV, read as the app's",
    "            Import CSV sheet reads it (Anki's rules; see \"read_as\" in the answer)",
    "            [--type Basic|Cloze] [--separator comma|semicolon|tab|pipe|colon|space]",
    "            [--html | --no-html] [--header | --no-header]  (first line = names)",
    "            [--no-formatting]  (keep $…$ and *…* as typed, not italics)",
    "            [--column Front=2]  (counted from 1; 0 = nothing; repeatable)",
    "            [--update | --force]  (existing question: skip by default)",
    "            [--dry-run]   flags go AFTER the file name",
    "",
    "DECKS",
    "  cards deck-new \"HdA::Renaissance\"        make an empty deck, then fill it",
    "  cards deck-rename \"Old\" \"New\"            moves every card in it and its subdecks",
    "  cards deck-delete \"HdA::Renaissance\"     empty decks only; says what is in it",
    "  cards deck-options <deck> [--new-per-day N] [--reviews-per-day N] [--walk-new on|off]",
    "",
    "BATCH FORMAT — an array of objects. `front`/`back` are shorthand for `fields`.",
    "  [",
    "    {\"deck\": \"HdA\", \"type\": \"Basic\",",
    "     \"front\": \"Quelle est la capitale du Japon ?\", \"back\": \"Tokyo\",",
    "     \"images\": {\"Back\": \"/tmp/tokyo.jpg\"}},",
    "    {\"deck\": \"HdA\", \"type\": \"Cloze\",",
    "     \"text\": \"Le {{c1::Rhône}} se jette dans la {{c2::Méditerranée}}.\"}",
    "  ]",
    "",
    "EVERY ANSWER carries \"collection\" (the folder written to) and \"scratch\" (true if",
    "it is a throwaway). To try things without touching the real collection:",
    "  VELLORIN_HOME=/tmp/box VELLORIN_SYNC_DIR=/tmp/box/cloud ./vellorin cards add …",
    "Check \"scratch\": true in the output before trusting that it was isolated.",
    "",
    "RULES WORTH KNOWING",
    "  · The FIRST field is the question, and it decides duplicates. `add` refuses a",
    "    card whose question already exists and tells you what it collided with;",
    "    --force overrides. This is what makes a retried add safe.",
    "  · A Cloze note makes one card per {{cN::…}} number. Editing the text mints",
    "    cards for new numbers and retires the ones you removed.",
    "  · A card is only asked out loud if it has BOTH question text and answer text.",
    "    A picture-only answer is reviewed on screen; `list` says so per card.",
    "  · Nothing is ever overwritten: every change is one more line in an append-only,",
    "    synced log. `delete` is reversible and never touches review history.",
    "  · Writes push to the shared folder immediately, so the phone has them.",
};

} // namespace

// --- Options -------------------------------------------------------------------------

const std::set<std::string>& Options::valueless() {
    static const std::set<std::string> names = {"force",  "dry-run", "include-deleted", "every-deck",
                                                "notes",  "csv",     "html",            "no-html",
                                                "header", "no-header", "no-formatting", "update"};
    return names;
}

Options::Options(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.starts_with("--")) {
            std::string name = arg.substr(2);
            if (!valueless().count(name) && i + 1 < args.size() && !args[i + 1].starts_with("--")) {
                values[name].push_back(args[++i]);
            } else {
                flags.insert(name);
            }
        } else {
            words.push_back(arg);
        }
    }
}

std::optional<std::string> Options::string(const std::string& name) const {
    auto found = values.find(name);
    if (found == values.end() || found->second.empty())
        return std::nullopt;
    return found->second.back();
}

std::optional<int64_t> Options::integer(const std::string& name) const {
    auto text = string(name);
    if (!text)
        return std::nullopt;
    auto value = Run::parseInteger(*text);
    if (!value)
        throw CardsError(fmt::format("--{} takes a whole number, not \"{}\"", name, *text));
    return value;
}

std::vector<std::string> Options::all(const std::string& name) const {
    auto found = values.find(name);
    return found == values.end() ? std::vector<std::string>{} : found->second;
}

std::optional<std::pair<std::string, std::string>> splitPair(std::string_view value) {
    size_t start = value.find_first_not_of('=');
    if (start == std::string_view::npos)
        return std::nullopt;
    size_t equals = value.find('=', start);
    if (equals == std::string_view::npos)
        return std::nullopt;
    std::string name(value.substr(start, equals - start));
    std::string rest(value.substr(equals + 1));
    if (name.empty() || rest.empty())
        return std::nullopt;
    return std::pair{name, rest};
}

FieldMap Options::fields(const NotetypeMeta* notetype, bool requireKnown) const {
    FieldMap map;
    for (const std::string& value : all("field")) {
        auto pair = splitPair(value);
        if (!pair)
            throw CardsError("--field expects Name=Value, got \"" + value + "\"");
        map[pair->first] = pair->second;
    }
    const std::vector<std::string> none;
    const auto& names = notetype ? notetype->fields : none;
    if (auto front = string("front"); front && !names.empty())
        map[names[0]] = *front;
    if (auto back = string("back"); back && names.size() >= 2)
        map[names[1]] = *back;
    if (auto text = string("text"); text && !names.empty())
        map[names[0]] = *text;
    if (requireKnown)
        for (const auto& [name, value] : map)
            if (std::find(names.begin(), names.end(), name) == names.end())
                throw CardsError("no field \"" + name + "\" — this notetype has " + Run::quotedList(names));
    return map;
}

std::vector<std::pair<std::string, std::string>> Options::images() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& value : all("image"))
        if (auto pair = splitPair(value))
            out.push_back(*pair);
    return out;
}

// --- Shared pieces ---------------------------------------------------------------------

void setPusher(Pusher next) { pusher() = std::move(next); }

std::string helpText() {
    std::string out;
    for (size_t i = 0; i < helpLines.size(); ++i)
        out += std::string(helpLines[i]) + (i + 1 < helpLines.size() ? "\n" : "");
    return out;
}

std::string voiceReason(const BundleCard& card) {
    if (!card.voice_eligible)
        return "not asked aloud: the question needs its picture";
    if (text::trimmed(card.spoken_question).empty())
        return "not asked aloud: no question text to speak";
    return "not asked aloud: no answer text to grade against — add a few words beside the picture";
}

json brief(const BundleCard& card, const Store& store) {
    json object = {{"card_id", idText(card.cid)},
                   {"note_id", idText(card.nid)},
                   {"deck", card.home_deck},
                   {"notetype", card.notetype},
                   {"question", card.spoken_question},
                   {"answer", card.expected_answer}};
    if (card.deleted)
        object["deleted"] = true;
    if (!store.isAskable(card))
        object["voice"] = voiceReason(card);
    return object;
}

json full(const BundleCard& card, const Store& store) {
    json object = brief(card, store);
    object["fields"] = card.fields.empty() ? json::object() : json(card.fields);
    object["ord"] = card.ord.value_or(0);
    object["media"] = MediaPack::references(card);
    auto here = store.appReviews.find(card.cid);
    int64_t reviewsHere = here == store.appReviews.end() ? 0 : here->second;
    object["is_new"] = card.reviews <= 0 && reviewsHere == 0;
    object["reviews_here"] = reviewsHere;
    object["reviews_in_anki"] = card.reviews;
    if (auto state = store.states.find(card.cid); state != store.states.end()) {
        object["due"] = ContentRecord::isoText(state->second.due);
        if (state->second.stability)
            object["stability_days"] = *state->second.stability;
    }
    return object;
}

json getAnswer(const BundleCard& card, const Store& store) {
    json answer = full(card, store);
    json siblings = json::array();
    for (const BundleCard& sibling : store.siblings(card))
        if (sibling.cid != card.cid)
            siblings.push_back(brief(sibling, store));
    answer["siblings"] = siblings;
    return answer;
}

std::pair<int64_t, NotetypeMeta> notetype(const std::optional<std::string>& name, const Store& store) {
    std::string wanted = name.value_or("Basic");
    std::string folded = text::lowercased(wanted);
    for (const auto& [key, meta] : store.notetypes)
        if (text::lowercased(meta.name) == folded)
            if (auto id = Run::parseInteger(key))
                return {*id, meta};
    throw CardsError("no notetype called \"" + wanted + "\" — `vellorin cards notetypes` lists them");
}

void checkAttachable(const std::string& path) {
    static const std::set<std::string> pictures = {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp"};
    static const std::set<std::string> sounds = {"mp3", "wav", "ogg", "oga", "opus", "m4a", "aac", "flac"};
    // Opened without following a FIFO's writer or blocking on a device.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        throw CardsError("no file at " + path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw CardsError(path + " is not a regular file");
    if (info.st_size > attachmentLimitBytes)
        throw CardsError(path + " is larger than 50 MB");
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    bool picture = pictures.count(extension) > 0;
    if (!picture && !sounds.count(extension))
        throw CardsError(path + " is not a picture or a sound file");
    std::string bytes;
    bytes.resize(size_t(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    bytes.resize(got);
    auto startsWith = [&](std::string_view prefix, size_t at = 0) {
        return bytes.size() >= at + prefix.size() && std::string_view(bytes).substr(at, prefix.size()) == prefix;
    };
    bool valid = false;
    if (picture) {
        valid = ImageCodec::probe(bytes).has_value();
    } else {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        valid = startsWith("ID3") || startsWith("OggS") || startsWith("fLaC") ||
                (startsWith("RIFF") && startsWith("WAVE", 8)) || startsWith("ftyp", 4) ||
                (bytes.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0);
    }
    if (!valid)
        throw CardsError(path + " is not a readable " + (picture ? "picture" : "sound file"));
}

void attachImages(const std::vector<std::pair<std::string, std::string>>& images, FieldMap& fields,
                  const Store& store) {
    for (const auto& [field, given] : images) {
        std::string path = Run::expandHome(given);
        std::error_code error;
        if (!fs::exists(path, error))
            throw CardsError("no file at " + path);
        std::string name = UserMedia::attach(fs::path(path), store.userMediaDir());
        fields[field] = UserMedia::appending(UserMedia::tag(name), fields[field]);
    }
}

int run(const std::vector<std::string>& args, std::ostream& out, std::istream& in) {
    TeacherLanguage::setOverride(TeacherLanguage::en);
    struct Restore {
        ~Restore() { TeacherLanguage::setOverride(std::nullopt); }
    } restore;
    std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
    const std::string word = args.empty() ? "help" : args.front();
    Options options(rest);
    Run command{options, out, in};
    try {
        using Word = void (Run::*)();
        static const std::map<std::string, Word> words = {
            {"decks", &Run::decks},           {"notetypes", &Run::notetypes},
            {"list", &Run::list},             {"get", &Run::get},
            {"add", &Run::add},               {"edit", &Run::edit},
            {"import", &Run::importCards},    {"deck-new", &Run::deckNew},
            {"deck-rename", &Run::deckRename}, {"deck-delete", &Run::deckDelete},
            {"deck-options", &Run::deckOptions},
        };
        if (word == "help" || word == "--help" || word == "-h") {
            out << helpText() << "\n" << std::flush;
            return 0;
        }
        checkOptionNames(word, options);
        // A writing word holds the collection's other writers off from its load to its append.
        static const std::set<std::string> writing = {"add",        "edit",        "import",      "delete",
                                                      "restore",    "deck-new",    "deck-rename", "deck-delete",
                                                      "deck-options"};
        std::optional<ContentStore::WriteLock> holding;
        if (writing.count(word))
            holding.emplace(SyncManager::shared().config.contentURL);
        if (word == "delete" || word == "restore") {
            command.setDeleted(word == "delete");
        } else if (word == "stats") {
            command.stats();
        } else if (auto found = words.find(word); found != words.end()) {
            (command.*(found->second))();
        } else {
            throw CardsError("unknown command \"" + word + "\". Run `vellorin cards help`.");
        }
        return 0;
    } catch (const ExitSilently&) {
        return 1;
    } catch (const std::exception& error) {
        out << answerText({{"error", error.what()}, {"hint", hint}}) << std::flush;
        return 1;
    }
}

} // namespace vellorin::CardsCLI
