// Small Anki collections and packages that tests build themselves.
//
// A collection is described in Anki's own terms (note types, presets, decks,
// notes, cards, review log) and written as a SQLite database in either layout
// Anki has used: the legacy one, whose note types, decks and presets are JSON
// texts in the single `col` row (schema 11), and the modern one with its own
// tables and protobuf settings (schema 18). Packages wrap such a database with
// its media in the three container layouts. For hostile archives that libzip
// refuses to write (lying sizes or CRCs, repeated names, folders, links), a
// raw ZIP writer lays out the records byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorin::test {

// --- Protobuf encoding ---------------------------------------------------------

class ProtoEncoder {
public:
    ProtoEncoder& varint(std::uint64_t field, std::uint64_t value);
    ProtoEncoder& bytes(std::uint64_t field, std::string_view payload);
    ProtoEncoder& message(std::uint64_t field, const ProtoEncoder& nested) {
        return bytes(field, nested.data());
    }
    // One length-delimited field of little-endian 32-bit floats.
    ProtoEncoder& packedFloats(std::uint64_t field, const std::vector<double>& values);
    // One 32-bit fixed field holding a float.
    ProtoEncoder& float32(std::uint64_t field, double value);
    // Raw bytes appended as they are (for malformed messages).
    ProtoEncoder& raw(std::string_view bytes);

    const std::string& data() const { return buffer; }

    static std::string varintBytes(std::uint64_t value);

private:
    std::string buffer;
};

// --- Collections ---------------------------------------------------------------

struct AnkiTemplate {
    std::string name;
    std::string questionFormat;
    std::string answerFormat;
};

struct AnkiNoteType {
    std::int64_t id = 0;
    std::string name;
    bool cloze = false;
    std::vector<std::string> fields;
    std::vector<AnkiTemplate> templates;
    std::string css;
};

struct AnkiPreset {
    std::int64_t id = 0;
    std::string name;
    std::vector<double> learningStepsMinutes{1, 10};
    std::vector<double> relearningStepsMinutes{10};
    std::vector<double> fsrsParameters; // FSRS-6, 21 values; none when empty
    std::int64_t newPerDay = 20;
    std::int64_t reviewsPerDay = 200;
    std::int64_t maximumIntervalDays = 36500;
    double desiredRetention = 0.9;
};

struct AnkiDeck {
    std::int64_t id = 0;
    std::string name; // levels joined by "::"
    std::optional<std::int64_t> presetId;
    bool filtered = false;
};

struct AnkiNote {
    std::int64_t id = 0;
    std::int64_t noteTypeId = 0;
    std::vector<std::string> fields;
    std::string tags;
};

struct AnkiCard {
    std::int64_t id = 0; // creation time, Unix milliseconds
    std::int64_t noteId = 0;
    std::int64_t deckId = 0;
    std::int64_t ord = 0;
    std::int64_t type = 0;  // 0 new, 1 learning, 2 review, 3 relearning
    std::int64_t queue = 0; // -1 suspended, -2/-3 buried
    std::int64_t due = 0;
    std::int64_t interval = 0;
    std::int64_t factor = 0;
    std::int64_t reps = 0;
    std::int64_t lapses = 0;
    std::int64_t left = 0;
    std::int64_t originalDue = 0;
    std::int64_t originalDeckId = 0;
    std::string data = "{}";
};

struct AnkiReview {
    std::int64_t id = 0; // review time, Unix milliseconds
    std::int64_t cardId = 0;
    std::int64_t ease = 3;
    std::int64_t interval = 0;
    std::int64_t lastInterval = 0;
    std::int64_t factor = 0;
    std::int64_t timeMs = 5000;
    std::int64_t type = 0; // 0 learning, 1 review, 2 relearning, 3 filtered, 4+ manual
};

struct AnkiCollection {
    std::int64_t crt = 0;
    // "schedVer" of the collection's configuration, 2 as every Anki since 2.1
    // writes it; none leaves it out, which Anki reads as its first scheduler.
    std::optional<std::int64_t> schedulerVersion = 2;
    std::vector<AnkiNoteType> noteTypes;
    std::vector<AnkiPreset> presets;
    std::vector<AnkiDeck> decks;
    std::vector<AnkiNote> notes;
    std::vector<AnkiCard> cards;
    std::vector<AnkiReview> reviews;
};

// Basic and Cloze notes in a nested deck tree with two presets, a filtered
// deck, new, learning, review and suspended cards, a review history with a
// manual entry, and fields that refer to "hello.jpg" and "merci.mp3".
AnkiCollection sampleCollection();

enum class AnkiSchema { legacy, modern };

// Writes a new database file (replacing any file there).
void writeAnkiDatabase(const AnkiCollection& collection, AnkiSchema schema,
                       const std::filesystem::path& file);
std::string ankiDatabaseBytes(const AnkiCollection& collection, AnkiSchema schema);

// --- Package pieces ------------------------------------------------------------

std::string zstdCompressed(std::string_view bytes);
std::string sha1Digest(std::string_view bytes);

// The legacy media map: ZIP entry name to file name, as one JSON object.
std::string legacyMediaMap(const std::vector<std::pair<std::string, std::string>>& entries);

struct ModernMediaEntry {
    std::string name;
    std::string bytes;                      // fills the size and SHA-1 fields
    std::optional<std::uint64_t> zipNumber; // field 255
};
// The modern media map as a protobuf message, not yet compressed.
std::string modernMediaMap(const std::vector<ModernMediaEntry>& entries);

// --- ZIP archives --------------------------------------------------------------

enum class ZipMethod { stored, deflated };

struct ZipItem {
    std::string name;
    std::string bytes;
    ZipMethod method = ZipMethod::stored;
};

// A well-formed archive written by libzip.
void writeZip(const std::filesystem::path& file, const std::vector<ZipItem>& items);

// Stored entries laid out by hand. The declared size and the CRC default to
// the true ones; the mode goes into Unix external attributes.
struct RawZipItem {
    RawZipItem(std::string name, std::string bytes, std::optional<std::uint32_t> declaredSize = std::nullopt,
               std::optional<std::uint32_t> crc32 = std::nullopt, std::uint32_t unixMode = 0100644)
        : name(std::move(name)), bytes(std::move(bytes)), declaredSize(declaredSize), crc32(crc32),
          unixMode(unixMode) {}
    std::string name;
    std::string bytes;
    std::optional<std::uint32_t> declaredSize;
    std::optional<std::uint32_t> crc32;
    std::uint32_t unixMode = 0100644;
};
void writeRawZip(const std::filesystem::path& file, const std::vector<RawZipItem>& items);

// --- Whole packages ------------------------------------------------------------

enum class PackageLayout { anki2, anki21, anki21b };

struct MediaFile {
    std::string name;
    std::string bytes;
};

struct PackageOptions {
    // A modern package may also carry Anki's stub "collection.anki2" for old clients.
    bool legacyStub = false;
    // Without it the package has no "media" entry at all.
    bool mediaMap = true;
};

// The entries of a package in Anki's layout: "meta", the collection entry,
// "media" and the numbered media files. anki21b holds a modern database with
// every piece zstd-compressed and a protobuf map; anki2 and anki21 hold a
// legacy database, raw pieces and a JSON map (anki21 deflated, like Anki's).
std::vector<ZipItem> packageItems(const AnkiCollection& collection, PackageLayout layout,
                                  const std::vector<MediaFile>& media, PackageOptions options = {});
void writePackage(const std::filesystem::path& file, const AnkiCollection& collection, PackageLayout layout,
                  const std::vector<MediaFile>& media, PackageOptions options = {});

// The entry name of a layout's collection database.
std::string collectionEntryName(PackageLayout layout);

} // namespace vellorin::test
