// `vellorin cards`: its options, the printing of its one answer, the steps of
// a run that every word shares, the pieces other commands reuse, and the table
// that sends each word to its family.
#include "cli/CardsCLI.hpp"
#include "cli/CardsRun.hpp"

#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/ContentStore.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/media/MediaPack.hpp"
#include "core/media/UserMedia.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorin::CardsCLI {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Carries out one `cards` word and prints one JSON answer, or the help as plain text. run() splits
// the arguments into the word and its options, refuses option names the word does not read, takes
// the write lock for words that write, and calls the matching member of Run. Other Run members
// here are shared steps: load() reads the store, append() stamps and writes new lines, push()
// sends them on, emit() prints. Errors travel as exceptions to run(), which prints them and
// returns 1. The pusher and the language override are process-wide.
constexpr const char* hint = "run `vellorin cards help`";
// 52,428,800 bytes; a file of exactly this size is still accepted.
constexpr int64_t attachmentLimitBytes = 50LL * 1024 * 1024;

// Empty until setPusher() fills it, and Run::push() uses the sync manager while it is empty.
Pusher& pusher() {
    static Pusher current;
    return current;
}

// Texts that are not UTF-8 (a field, a path) are written with U+FFFD.
void repairText(json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (!text::isValidUtf8(text))
            text = text::fromScalars(text::toScalars(text));
    } else if (value.is_object()) {
        // Keys cannot be changed in place, so the object is rebuilt and its values are moved over.
        // Two damaged keys that repair to the same name leave one entry, the later.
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

} // namespace

// As a string the id keeps all its digits in JSON readers that hold numbers as doubles, which are
// exact only up to 2^53.
std::string idText(int64_t id) {
    return std::to_string(id);
}

// `answer` must be an object, since two keys are added to it. They are added before the repair, so
// that a folder path that is not UTF-8 is covered too.
std::string answerText(json answer) {
    std::string collection = "unknown";
    // A support folder that cannot be found gives "unknown" instead of a failure; the error answer
    // in run() passes through here as well and must still be printed.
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

// --- The run, shared by every word ---------------------------------------------------

void Run::emit(json answer) {
    // Call it once per command: a caller that fails after it throws ExitSilently, as importBatch()
    // does, because any other exception prints a second object.
    out << answerText(std::move(answer)) << std::flush;
}

Store Run::load() {
    return Store::load(SyncManager::shared());
}

std::string Run::device() const {
    return options.string("source").value_or("cli");
}

std::string Run::push() {
    if (pusher()) return pusher()();
    try {
        BackupState state = SyncManager::shared().push();
        if (state.healthy) return fmt::format("pushed ({} reviews mirrored)", state.entriesBackedUp);
        return state.message.value_or("not healthy");
    } catch (const std::exception& error) {
        // importBatch() calls this after its append, so a failed push becomes text for the
        // answer's `sync` and does not undo or fail the command.
        return std::string("not pushed: ") + error.what();
    }
}

// New lines are ordered after the latest timestamp in `store`, so it must have been loaded after
// the last append.
void Run::append(std::vector<ContentRecord> lines, const Store& store) {
    for (auto& line : lines)
        line.device = device();
    ContentStore::orderAfter(lines, store.latestContentTs);
    ContentStore::append(lines, store.contentURL);
}

std::optional<int64_t> Run::cardID() const {
    // A bare word wins over --id, and text that is not a number gives none: `abc --id 5` does not
    // fall back to 5.
    std::optional<std::string> text =
        options.words.empty() ? options.string("id") : std::optional<std::string>(options.words.front());
    return text ? parseInteger(*text) : std::nullopt;
}

// The reference comes from the store's own lookup, so keep `store` alive while it is used.
const BundleCard& Run::card(const Store& store) {
    const std::optional<int64_t> id = cardID();
    if (!id) throw CardsError("give a card id: `vellorin cards get 1785750468349`");
    const BundleCard* found = store.card(*id);
    if (!found)
        throw CardsError(fmt::format("no card {} — `vellorin cards list --search …` to find one", *id));
    return *found;
}

std::string Run::expandHome(const std::string& path) {
    // Only `~` and `~/…` are expanded: with HOME=/home/u, `~/a.jpg` becomes /home/u/a.jpg, while
    // `~bob/a.jpg` stays as typed. Without HOME the path is returned unchanged.
    if (path == "~" || path.starts_with("~/"))
        if (const char* home = std::getenv("HOME")) return std::string(home) + path.substr(1);
    return path;
}

namespace {

// The options each word reads; any other is a typing mistake that would
// otherwise be acted on as if it were not there.
void checkOptionNames(const std::string& word, const Options& options) {
    // Shared by `add` and `edit`, on top of their own rows below. A new option must be entered in
    // these tables or it is refused before its word runs.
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
    // An unknown word passes here and run() reports it by name.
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

// --- Shared pieces ---------------------------------------------------------------------

void setPusher(Pusher next) { pusher() = std::move(next); }

std::string helpText() {
    std::string out;
    for (size_t i = 0; i < helpLines.size(); ++i)
        out += std::string(helpLines[i]) + (i + 1 < helpLines.size() ? "\n" : "");
    return out;
}

// Call it only for a card that isAskable() refuses: the last text is the remaining case and is
// given without looking at the answer.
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
    // `voice` appears only on cards that are not asked aloud, so its absence means askable.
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
    // New means unseen on both sides: 0 reviews in Anki but 3 here gives false. A card missing
    // from appReviews counts as 0 here.
    object["is_new"] = card.reviews <= 0 && reviewsHere == 0;
    object["reviews_here"] = reviewsHere;
    object["reviews_in_anki"] = card.reviews;
    // Without a saved state there is no `due` key, and `stability_days` needs a stability inside
    // that state as well.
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
    // The list from the store may hold the card itself, which is left out by id.
    for (const BundleCard& sibling : store.siblings(card))
        if (sibling.cid != card.cid)
            siblings.push_back(brief(sibling, store));
    answer["siblings"] = siblings;
    return answer;
}

// Returns a copy, so the result stays usable after the store is reloaded, which the batch import
// relies on.
std::pair<int64_t, NotetypeMeta> notetype(const std::optional<std::string>& name, const Store& store) {
    std::string wanted = name.value_or("Basic");
    std::string folded = text::lowercased(wanted);
    // Names are compared without regard to case. A match whose key is not an integer is passed
    // over and the search goes on.
    for (const auto& [key, meta] : store.notetypes)
        if (text::lowercased(meta.name) == folded)
            if (auto id = parseInteger(key))
                return {*id, meta};
    throw CardsError("no notetype called \"" + wanted + "\" — `vellorin cards notetypes` lists them");
}

// Refuses by throwing, in the order opening, kind, size, name, and only then content. It writes
// nothing, so importBatch() can run it over all images before attaching one.
void checkAttachable(const std::string& path) {
    static const std::set<std::string> pictures = {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp"};
    static const std::set<std::string> sounds = {"mp3", "wav", "ogg", "oga", "opus", "m4a", "aac", "flac"};
    // Opened without following a FIFO's writer or blocking on a device.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        throw CardsError("no file at " + path);
    // Asks about the descriptor already open, not the path, so the kind and size belong to the
    // file that is read below.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw CardsError(path + " is not a regular file");
    if (info.st_size > attachmentLimitBytes)
        throw CardsError(path + " is larger than 50 MB");
    // `photo.JPG` gives ".JPG", then "JPG", then "jpg". A path without an extension stays empty,
    // is in neither list and is refused.
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    // tolower() is undefined for most negative values, which a byte above 127 can become in a
    // plain char, hence the unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    bool picture = pictures.count(extension) > 0;
    if (!picture && !sounds.count(extension))
        throw CardsError(path + " is not a picture or a sound file");
    std::string bytes;
    bytes.resize(size_t(info.st_size));
    size_t got = 0;
    // read() may return fewer bytes than asked or be interrupted by a signal, so it is repeated
    // until the size is reached. An end of file or an error stops it, and only the bytes received
    // are kept and judged.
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
        // Checks the length first, so a file too short for the prefix gives false: "WAVE" at 8
        // needs at least 12 bytes.
        return bytes.size() >= at + prefix.size() && std::string_view(bytes).substr(at, prefix.size()) == prefix;
    };
    bool valid = false;
    if (picture) {
        valid = ImageCodec::probe(bytes).has_value();
    } else {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        // Opening bytes of the accepted sound formats. RIFF also holds other kinds of data, so
        // WAVE must follow at byte 8. A bare MPEG frame starts with eleven set bits: FF FB passes,
        // since FB & E0 is E0, while FF 1B does not.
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
        // The error_code form reports a failed lookup as false, so it ends in the same CardsError.
        if (!fs::exists(path, error))
            throw CardsError("no file at " + path);
        std::string name = UserMedia::attach(fs::path(path), store.userMediaDir());
        // A field not given yet is created empty by the lookup. Several images for one field pile
        // up, each combined with the text the previous one left.
        fields[field] = UserMedia::appending(UserMedia::tag(name), fields[field]);
    }
}

int run(const std::vector<std::string>& args, std::ostream& out, std::istream& in) {
    // Messages are forced to English for this run. Restore is declared outside the try, so the
    // override also covers the error answer and is lifted on every return.
    TeacherLanguage::setOverride(TeacherLanguage::en);
    struct Restore {
        ~Restore() { TeacherLanguage::setOverride(std::nullopt); }
    } restore;
    // begin() + 1 is valid only when there is an argument; `cards` alone becomes help with no
    // options.
    std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
    const std::string word = args.empty() ? "help" : args.front();
    Options options(rest);
    Run command{options, out, in};
    try {
        using Word = void (Run::*)();
        // delete, restore and stats are not in this map because they are called directly below.
        static const std::map<std::string, Word> words = {
            {"decks", &Run::decks},           {"notetypes", &Run::notetypes},
            {"list", &Run::list},             {"get", &Run::get},
            {"add", &Run::add},               {"edit", &Run::edit},
            {"import", &Run::importCards},    {"deck-new", &Run::deckNew},
            {"deck-rename", &Run::deckRename}, {"deck-delete", &Run::deckDelete},
            {"deck-options", &Run::deckOptions},
        };
        // Help leaves before the option check and the lock.
        if (word == "help" || word == "--help" || word == "-h") {
            out << helpText() << "\n" << std::flush;
            return 0;
        }
        checkOptionNames(word, options);
        // A writing word holds the collection's other writers off from its load to its append.
        static const std::set<std::string> writing = {"add",        "edit",        "import",      "delete",
                                                      "restore",    "deck-new",    "deck-rename", "deck-delete",
                                                      "deck-options"};
        // Declared inside the try, so it is released before a failure is printed. A new writing
        // word has to be added to the set above to be covered.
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
        // The failure goes to the same stream as a normal answer, so a caller reads one JSON
        // object either way.
        out << answerText({{"error", error.what()}, {"hint", hint}}) << std::flush;
        return 1;
    }
}

} // namespace vellorin::CardsCLI
