// Reading, merging, appending and folding content logs.
#include "core/collection/DeckName.hpp"
#include "core/collection/ISO.hpp"
#include "core/content/ContentStore.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/Text.hpp"
#include "core/content/Authoring.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/SyncError.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace vellorin {

namespace {

constexpr std::string_view deviceContentSuffix = ".content.jsonl";

// The key under which two copies of one edit are one: ts, kind, op, card and deck.
std::string dedupeKey(const ContentRecord& record) {
    std::string key = formatDouble(record.ts);
    key += '|';
    key += record.kind;
    key += '|';
    key += record.op.value_or("");
    key += '|';
    key += std::to_string(record.card_id.value_or(0));
    key += '|';
    key += record.deck.value_or("");
    return key;
}

std::vector<std::filesystem::path> deviceContentLogs(const std::filesystem::path& devices) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    std::filesystem::directory_iterator listing(devices, error);
    if (error) return files;
    for (auto it = std::filesystem::begin(listing); it != std::filesystem::end(listing);
         it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (name.starts_with(".") || !name.ends_with(deviceContentSuffix)) continue;
        files.push_back(it->path());
    }
    // Listing order is the platform's; by name, equal times fall the same way everywhere.
    std::sort(files.begin(), files.end());
    return files;
}

// Lowers the card's count under its current deck, dropping entries that reach nothing.
void uncount(DeckPresets& presets, const BundleCard& card) {
    if (!card.preset) return;
    const auto deck = presets.tally.find(canonicalDeckName(card.home_deck));
    if (deck == presets.tally.end()) return;
    const auto preset = deck->second.find(*card.preset);
    if (preset == deck->second.end()) return;
    if (preset->second <= 1) {
        deck->second.erase(preset);
        if (deck->second.empty()) presets.tally.erase(deck);
    } else {
        --preset->second;
    }
}

// What tells one note's "create" from another's: its note id, note type, deck and fields.
std::string noteKey(const ContentRecord& record) {
    std::string key = std::to_string(*record.note_id);
    key += '\x1e';
    key += std::to_string(record.notetype_id.value_or(0));
    key += '\x1e';
    key += record.deck.value_or("");
    if (record.fields)
        for (const auto& [name, value] : *record.fields) {
            key += '\x1e';
            key += name;
            key += '\x1f';
            key += value;
        }
    return key;
}

bool isCardCreate(const ContentRecord& record) {
    return record.kind == "card" && record.op == "create" && record.card_id && record.note_id;
}

// Two devices (or two writers that did not see each other) can mint the same
// card id for different notes. Each such note keeps its card: of the notes
// claiming one card id, the least by noteKey keeps it and every other one takes
// the least id above it that nothing holds, and a new note id too when it
// shares the keeper's. That depends only on the merged lines, not on their
// order, so every device folds them alike. Later lines naming the id reach the keeper.
struct Claims {
    std::unordered_map<std::string, int64_t> notes;           // noteKey to the note id it is folded under
    std::map<std::pair<int64_t, std::string>, int64_t> cards; // (card id, noteKey) to the card id
};

Claims resolveClaims(const std::vector<ContentRecord>& records, const std::vector<BundleCard>& cards) {
    Claims claims;
    std::unordered_map<int64_t, int> perCard;
    for (const ContentRecord& record : records)
        if (isCardCreate(record)) ++perCard[*record.card_id];
    std::map<int64_t, std::map<std::string, int64_t>> contested; // card id: noteKey to note id
    for (const ContentRecord& record : records)
        if (isCardCreate(record) && perCard[*record.card_id] > 1)
            contested[*record.card_id].emplace(noteKey(record), *record.note_id);
    std::erase_if(contested, [](const auto& entry) { return entry.second.size() < 2; });
    if (contested.empty()) return claims;

    std::unordered_set<int64_t> held;
    for (const BundleCard& card : cards) {
        held.insert(card.cid);
        held.insert(card.nid);
    }
    for (const ContentRecord& record : records) {
        if (record.card_id) held.insert(*record.card_id);
        if (record.note_id) held.insert(*record.note_id);
    }
    const auto freeAbove = [&](int64_t id) {
        while (held.contains(id) && id < std::numeric_limits<int64_t>::max()) ++id;
        held.insert(id);
        return id;
    };
    for (const auto& [cardID, notes] : contested) {
        const int64_t keeperNote = notes.begin()->second;
        for (auto note = std::next(notes.begin()); note != notes.end(); ++note) {
            claims.cards[{cardID, note->first}] = freeAbove(cardID);
            if (note->second == keeperNote && !claims.notes.contains(note->first))
                claims.notes[note->first] = freeAbove(note->second);
        }
    }
    return claims;
}

} // namespace

namespace {

// Appends the records of one log file to `out`, in file order.
void decodeInto(const std::filesystem::path& file, std::vector<ContentRecord>& out, Links links = Links::follow) {
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists(file, links);
    } catch (const IrregularFileError& error) {
        Diag::log(std::string("content: skipping a file — ") + error.what());
        return;
    } catch (const FileError&) {
        return;
    }
    if (!bytes) return;
    const std::string_view all(*bytes);
    ContentLineDecoder decoder;
    size_t start = all.size() - text::withoutByteOrderMark(all).size();
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        if (end > start) {
            // The rest of the buffer may be read past the line as padding.
            if (auto record = decoder.decode(all.substr(start, end - start), all.size() - end))
                out.push_back(std::move(*record));
        }
        start = end + 1;
    }
}

} // namespace

std::vector<ContentRecord> ContentStore::decode(const std::filesystem::path& file) {
    std::vector<ContentRecord> records;
    decodeInto(file, records);
    return records;
}

ContentStore ContentStore::load(const DeviceLogs& logs) {
    ContentStore store;
    store.url = logs.config.contentURL;
    std::vector<ContentRecord> combined;
    decodeInto(store.url, combined);
    if (const auto devices = logs.currentDevicesDir())
        for (const auto& file : deviceContentLogs(*devices))
            decodeInto(file, combined, Links::refuse);

    // Records are large: dedupe and sort their places, then move each one once.
    std::unordered_set<std::string> seen;
    seen.reserve(combined.size());
    std::vector<size_t> kept;
    kept.reserve(combined.size());
    for (size_t i = 0; i < combined.size(); ++i)
        if (seen.insert(dedupeKey(combined[i])).second) kept.push_back(i);
    std::stable_sort(kept.begin(), kept.end(),
                     [&](size_t a, size_t b) { return combined[a].ts < combined[b].ts; });
    store.records.reserve(kept.size());
    for (size_t i : kept)
        store.records.push_back(std::move(combined[i]));
    return store;
}

ContentStore::WriteLock::WriteLock(const std::filesystem::path& contentLog) {
    const std::filesystem::path file = contentLog.parent_path() / ".content.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

ContentStore::WriteLock::~WriteLock() {
    if (fd_ >= 0) ::close(fd_);
}

void ContentStore::append(const ContentRecord& record, const std::filesystem::path& file) {
    append(std::vector<ContentRecord>{record}, file);
}

namespace {

// The size of the log before an append; a missing log is empty.
off_t sizeBefore(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_size : 0;
}

// Cuts the log back to `before` when all it holds past that is the start of
// `bytes` (after the line feed an append may put first): what a failed append
// of one edit left. Another writer's lines past it leave the log as it is.
void takeBack(const std::filesystem::path& file, off_t before, std::string_view bytes) {
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_size <= before) return;
    const auto added = static_cast<size_t>(info.st_size - before);
    if (added > bytes.size() + 1) return;
    std::string tail(added, '\0');
    if (::pread(fd.get(), tail.data(), added, before) != static_cast<ssize_t>(added)) return;
    std::string_view left(tail);
    if (!bytes.starts_with(left) && !(left.starts_with('\n') && bytes.starts_with(left.substr(1)))) return;
    if (::ftruncate(fd.get(), before) == 0) ::fdatasync(fd.get());
}

} // namespace

void ContentStore::append(const std::vector<ContentRecord>& records, const std::filesystem::path& file,
                          BackgroundSyncs* syncs) {
    if (records.empty()) return;
    std::string bytes;
    for (const auto& record : records) {
        bytes += encodeJsonLine(record);
        bytes += '\n';
    }
    // A full disk stops a write partway: the edit's lines written by then go
    // again, or a failed import would stay half in the log.
    const off_t before = sizeBefore(file);
    try {
        ReviewLog::appendRaw(bytes, file, syncs);
    } catch (const SyncError&) {
        takeBack(file, before, bytes);
        throw;
    }
}

double ContentStore::orderAfter(std::vector<ContentRecord>& records, double latest) {
    const auto moves = [](const ContentRecord& record) {
        return !(record.kind == "card" && record.op == "create");
    };
    std::optional<double> earliest;
    for (const ContentRecord& record : records)
        if (moves(record) && (!earliest || record.ts < *earliest)) earliest = record.ts;
    // Whole seconds keep each line's fraction of a second (a whole number
    // added to today's times is exact): two devices moving edits past one
    // line land on different times, and the merge takes lines of one time,
    // kind, op, card and deck for copies of one edit.
    if (earliest && std::isfinite(latest) && *earliest <= latest) {
        const double step = std::floor(latest - *earliest) + 1;
        // A line past every date (a peer's clock or file gone wrong) is not
        // followed: no edit made after it could be written.
        const bool datable = std::all_of(records.begin(), records.end(), [&](const ContentRecord& record) {
            return !moves(record) || ISO::writable(record.ts + step);
        });
        if (datable) {
            for (ContentRecord& record : records) {
                if (!moves(record)) continue;
                record.ts += step;
                record.iso = ContentRecord::isoText(record.ts);
            }
        }
    }
    for (const ContentRecord& record : records)
        latest = std::max(latest, record.ts);
    return latest;
}

namespace {

// One line folded over what the lines before it made.
void foldLine(ContentStore::Folded& folded, const ContentRecord& record,
              const std::map<std::string, NotetypeMeta>& notetypes) {
    std::vector<BundleCard>& cards = folded.cards;
    std::unordered_map<int64_t, size_t>& index = folded.places;
    DeckPresets& presets = folded.deckPresets;
    if (record.kind == "deck") {
        if (!record.deck) return;
        const std::string deck = canonicalDeckName(*record.deck);
        if (record.op == "create") {
            folded.declaredDecks.insert(deck);
        } else if (record.op == "delete") {
            folded.declaredDecks.erase(deck);
            folded.deckOverrides.erase(deck);
        } else {
            DeckOverride& settings = folded.deckOverrides[deck];
            if (record.new_per_day) settings.newPerDay = record.new_per_day;
            if (record.reviews_per_day) settings.reviewsPerDay = record.reviews_per_day;
            if (record.walk_new) settings.walkNew = record.walk_new;
        }
        return;
    }
    if (record.kind != "card" || !record.card_id || !record.op) return;
    const std::string& op = *record.op;
    const auto found = index.find(*record.card_id);
    if (op == "create") {
        if (found != index.end()) return;
        const std::optional<std::string> preset =
            record.deck ? presets.preset(*record.deck) : std::optional<std::string>();
        std::optional<BundleCard> made = Authoring::card(record, notetypes, preset);
        if (!made) return;
        presets.add(*made);
        index.emplace(made->cid, cards.size());
        cards.push_back(std::move(*made));
        return;
    }
    if (found == index.end()) return;
    BundleCard& card = cards[found->second];
    if (op == "update") {
        if (record.fields)
            for (const auto& [name, value] : *record.fields)
                card.fields.insert_or_assign(name, value);
        if (record.deck && *record.deck != card.home_deck) {
            uncount(presets, card);
            card.home_deck = *record.deck;
            presets.add(card);
        }
        Authoring::rederive(card, notetypes);
    } else if (op == "delete") {
        card.deleted = true;
    } else if (op == "restore") {
        card.deleted = false;
    }
}

void noteIDs(ContentStore::Folded& folded, const ContentRecord& record) {
    if (record.card_id) folded.loggedIDs.insert(*record.card_id);
    if (record.note_id) folded.loggedIDs.insert(*record.note_id);
}

} // namespace

ContentStore::Folded ContentStore::fold(std::vector<BundleCard> cards,
                                        const std::map<std::string, NotetypeMeta>& notetypes) const {
    Folded folded;
    std::unordered_map<int64_t, size_t>& index = folded.places;
    index.reserve(cards.size() + records.size() / 4);
    for (size_t i = 0; i < cards.size(); ++i)
        index.try_emplace(cards[i].cid, i);
    folded.deckPresets = DeckPresets(cards);
    const Claims claims = resolveClaims(records, cards);
    for (const ContentRecord& record : records)
        noteIDs(folded, record);
    folded.cards = std::move(cards);

    for (const ContentRecord& original : records) {
        // A create of a contested id is folded under the id its note was given.
        std::optional<ContentRecord> claimed;
        if (isCardCreate(original) && (!claims.notes.empty() || !claims.cards.empty())) {
            const std::string key = noteKey(original);
            const auto note = claims.notes.find(key);
            const auto card = claims.cards.find({*original.card_id, key});
            if (note != claims.notes.end() || card != claims.cards.end()) {
                claimed = original;
                if (note != claims.notes.end()) claimed->note_id = note->second;
                if (card != claims.cards.end()) claimed->card_id = card->second;
            }
        }
        foldLine(folded, claimed ? *claimed : original, notetypes);
    }
    return folded;
}

bool ContentStore::foldLater(Folded& folded, const std::vector<ContentRecord>& later,
                             const std::map<std::string, NotetypeMeta>& notetypes) {
    // A create naming an id already held, or two of one id among these, is a
    // contest that only the whole log settles; a line of the same key as
    // another would be dropped as its copy.
    std::unordered_set<int64_t> created;
    std::unordered_set<std::string> keys;
    for (const ContentRecord& record : later) {
        if (!keys.insert(dedupeKey(record)).second) return false;
        if (!isCardCreate(record)) continue;
        const int64_t id = *record.card_id;
        if (folded.loggedIDs.contains(id) || folded.places.contains(id) || !created.insert(id).second)
            return false;
    }
    for (const ContentRecord& record : later)
        noteIDs(folded, record);
    for (const ContentRecord& record : later)
        foldLine(folded, record, notetypes);
    return true;
}

} // namespace vellorin
