// Builds Anki databases with SQLite, packages with libzip and zstd, and
// hostile archives by hand. Everything here is test data.
#include "tests/core/anki/PackageBuilder.hpp"

#include "core/anki/ImportDatabase.hpp"
#include "core/anki/ZipReader.hpp"
#include "core/base/Files.hpp"

#include <bit>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <stdexcept>
#include <variant>
#include <zip.h>
#include <zstd.h>

namespace vellorin::test {

namespace fs = std::filesystem;

// --- Protobuf encoding ---------------------------------------------------------

std::string ProtoEncoder::varintBytes(std::uint64_t value) {
    // Emits seven bits at a time, lowest group first, with the top bit marking that more bytes
    // follow. 300 becomes 0xAC 0x02. The do-while form matters for zero, which must still produce
    // one 0x00 byte.
    std::string out;
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        // The value has already been shifted here, so this asks whether anything is left after the
        // current group.
        if (value != 0) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
    return out;
}

// The low three bits of a key hold the wire type, and plain shifting leaves them at 0, the varint
// type. The key is itself a varint, so from field 16 on it takes two bytes. A negative number cast
// to the unsigned parameter takes ten.
ProtoEncoder& ProtoEncoder::varint(std::uint64_t field, std::uint64_t value) {
    buffer += varintBytes(field << 3);
    buffer += varintBytes(value);
    return *this;
}

// Wire type 2 is a length followed by that many bytes, so field 1 gives the key 0x0A. The shift
// binds tighter than the bitwise or. The payload is copied as it is, which lets the same call
// carry text, hashes and nested messages.
ProtoEncoder& ProtoEncoder::bytes(std::uint64_t field, std::string_view payload) {
    buffer += varintBytes(field << 3 | 2);
    buffer += varintBytes(payload.size());
    buffer.append(payload);
    return *this;
}

namespace {
std::string floatBytes(double value) {
    // Narrowing to float comes first because the wire holds four bytes per value; a setting such
    // as 0.85 is therefore rounded to single precision. Taking the bytes out by shifting gives
    // little-endian order on any host.
    std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    std::string out(4, '\0');
    for (int index = 0; index < 4; ++index)
        out[index] = static_cast<char>((bits >> (8 * index)) & 0xff);
    return out;
}
} // namespace

// Packed values share one key and one length instead of having a key each: three steps make a
// 12-byte payload. An empty list still writes the key with length 0, so a caller that wants the
// field absent has to skip the call.
ProtoEncoder& ProtoEncoder::packedFloats(std::uint64_t field, const std::vector<double>& values) {
    std::string payload;
    for (double value : values)
        payload += floatBytes(value);
    return bytes(field, payload);
}

// Wire type 5 has a fixed four-byte value and no length. Field 37 gives 37 * 8 + 5 = 301, a key of
// two bytes, 0xAD 0x02.
ProtoEncoder& ProtoEncoder::float32(std::uint64_t field, double value) {
    buffer += varintBytes(field << 3 | 5);
    buffer += floatBytes(value);
    return *this;
}

// Adds neither key nor length, so the caller alone decides whether the result is still a
// well-formed message.
ProtoEncoder& ProtoEncoder::raw(std::string_view bytes) {
    buffer.append(bytes);
    return *this;
}

// --- Collections ---------------------------------------------------------------

AnkiCollection sampleCollection() {
    // Notes, cards, decks and reviews refer to each other through these ids. The databases declare
    // no foreign keys, so a mistyped id would be stored without an error; the constants keep the
    // references matched.
    constexpr std::int64_t basic = 1700000000001;
    constexpr std::int64_t cloze = 1700000000002;
    constexpr std::int64_t languagesPreset = 1700000000100;
    constexpr std::int64_t defaultDeck = 1;
    constexpr std::int64_t languages = 1700000000200;
    constexpr std::int64_t french = 1700000000201;
    constexpr std::int64_t cram = 1700000000300;

    AnkiCollection collection;
    collection.crt = 1700006400;
    // The position of a field or template becomes its ord in both schemas, so reordering these
    // lists changes which template a card with a given ord points to.
    collection.noteTypes = {
        {basic,
         "Basic",
         false,
         {"Front", "Back"},
         {{"Card 1", "{{Front}}", "{{FrontSide}}\n\n<hr id=answer>\n\n{{Back}}"}},
         ".card { font-family: arial; }"},
        {cloze,
         "Cloze",
         true,
         {"Text", "Back Extra"},
         {{"Cloze", "{{cloze:Text}}", "{{cloze:Text}}<br>\n{{Back Extra}}"}},
         ".cloze { font-weight: bold; }"},
    };
    // Only the id and name are set, so this preset shows what the writers do with the values
    // AnkiPreset starts with.
    AnkiPreset defaults;
    defaults.id = 1;
    defaults.name = "Default";
    AnkiPreset tuned;
    tuned.id = languagesPreset;
    tuned.name = "Languages";
    tuned.learningStepsMinutes = {1, 10, 60};
    tuned.relearningStepsMinutes = {5};
    // These are 21 values, 84 bytes once packed as floats. A non-empty list is also what makes
    // both preset writers emit the parameters at all.
    tuned.fsrsParameters = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                            0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                            1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};
    tuned.newPerDay = 15;
    tuned.reviewsPerDay = 150;
    tuned.maximumIntervalDays = 3650;
    tuned.desiredRetention = 0.85;
    collection.presets = {defaults, tuned};
    // The two language decks share one preset, and the filtered deck has none. Names use "::"
    // between levels here; the modern writer converts that separator, while the legacy one keeps
    // it.
    collection.decks = {
        {defaultDeck, "Default", 1, false},
        {languages, "Languages", languagesPreset, false},
        {french, "Languages::French", languagesPreset, false},
        {cram, "Cram", std::nullopt, true},
    };
    // Each note supplies as many fields as its note type has. The first two mention hello.jpg and
    // merci.mp3, but the files themselves must be passed separately as media when a package is
    // built. Tags are stored exactly as given, including the spaces around "french".
    collection.notes = {
        {1700000100001, basic, {"bonjour", "hello <img src=\"hello.jpg\">"}, " french "},
        {1700000100002, basic, {"merci", "thank you [sound:merci.mp3]"}, ""},
        {1700000100003, cloze, {"{{c1::Paris}} is the capital of {{c2::France}}", "Geography"}, ""},
        {1700000100004, basic, {"Question", "Answer"}, ""},
    };

    // This card agrees with its log: three review rows match reps = 3, and the last row's interval
    // of 5 matches the card's. Change the two together.
    AnkiCard review;
    review.id = 1700000200001;
    review.noteId = 1700000100001;
    review.deckId = french;
    review.type = 2;
    review.queue = 2;
    review.due = 10;
    review.interval = 5;
    review.factor = 2500;
    review.reps = 3;
    // The retention of 0.9 here differs from the 0.85 in the preset of the card's deck, so a test
    // can tell which of the two a value was read from.
    review.data = R"({"s":12.5,"d":5.2,"dr":0.9})";

    // A card without reviews: besides its references only due is set, and the other scheduling
    // fields keep the values AnkiCard starts with.
    AnkiCard fresh;
    fresh.id = 1700000200002;
    fresh.noteId = 1700000100002;
    fresh.deckId = french;
    fresh.due = 3;

    AnkiCard learning;
    learning.id = 1700000200003;
    learning.noteId = 1700000100003;
    learning.deckId = languages;
    learning.type = 1;
    learning.queue = 1;
    // Unlike the small numbers on the review cards, this due value is on the same scale as crt,
    // 3600 above it. Code that handled both kinds alike would get one of them badly wrong.
    learning.due = 1700010000;
    learning.left = 2002;
    learning.reps = 1;

    // Belongs to the same note as the learning card. With ord = 1 it stands for the second
    // deletion, c2. The queue is -1 while type stays 2, so the type still tells what the card was
    // before suspension.
    AnkiCard suspended;
    suspended.id = 1700000200004;
    suspended.noteId = 1700000100003;
    suspended.deckId = languages;
    suspended.ord = 1;
    suspended.type = 2;
    suspended.queue = -1;
    suspended.due = 12;
    suspended.interval = 3;
    suspended.factor = 2500;
    suspended.reps = 1;

    // The card sits in the filtered deck, while its home deck and its real due value are kept in
    // the original fields. Reading only deckId and due would give the Cram deck and -100000
    // instead of the Default deck and 15.
    AnkiCard filtered;
    filtered.id = 1700000200005;
    filtered.noteId = 1700000100004;
    filtered.deckId = cram;
    filtered.originalDeckId = defaultDeck;
    filtered.type = 2;
    filtered.queue = 2;
    filtered.due = -100000;
    filtered.originalDue = 15;
    filtered.interval = 8;
    filtered.factor = 2500;
    filtered.reps = 1;

    collection.cards = {review, fresh, learning, suspended, filtered};
    // Rows are grouped by card with rising ids. Where a card has several, each lastInterval
    // repeats the interval of the row before: -600, then 1, then 5. The suspended card's second
    // row has ease 0, so it has two rows but reps = 1.
    collection.reviews = {
        {1700000300001, review.id, 3, -600, 0, 2500, 6000, 0},
        {1700000400001, review.id, 3, 1, -600, 2500, 4000, 0},
        {1700000500001, review.id, 3, 5, 1, 2500, 3000, 1},
        {1700000600001, learning.id, 1, -60, 0, 0, 9000, 0},
        {1700000700001, suspended.id, 2, 3, 1, 2500, 7000, 1},
        {1700000700002, suspended.id, 0, 0, 3, 2500, 0, 4},
        {1700000800001, filtered.id, 4, 8, 2, 2500, 2000, 1},
    };
    return collection;
}

namespace {

// A distinct type is needed because text and blobs both arrive as std::string. The variant selects
// the SQLite bind call by type, and the wrapper is what marks a value as a blob.
struct Blob {
    std::string bytes;
};
using Parameter = std::variant<std::int64_t, double, std::string, Blob>;

// Owns one SQLite connection for the length of one database build and turns SQLite errors into
// exceptions. exec takes fixed SQL, possibly several statements at once; run takes a single
// statement with values to bind.
class Writer {
public:
    explicit Writer(const fs::path& file) {
        std::error_code ignored;
        // An existing database would make the CREATE TABLE statements fail. A file that isn't
        // there is no error.
        fs::remove(file, ignored);
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            throw std::runtime_error("cannot create " + file.string());
        }
        // The modern tables and their unique indexes name this collation, so it must exist before
        // they are created or filled. It belongs to the connection and not to the file, so whoever
        // opens the database later has to register its own. The strings come with byte lengths and
        // needn't end in a null, hence the explicit string views.
        sqlite3_create_collation(
            db, "unicase", SQLITE_UTF8, nullptr, [](void*, int la, const void* a, int lb, const void* b) {
                return compareUnicase(
                    std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(la)),
                    std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lb)));
            });
    }
    // run finalizes its statements, so none is left to keep the connection open. If an exception
    // ended the build before COMMIT, closing rolls the open transaction back.
    ~Writer() { sqlite3_close(db); }

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // The message is copied before it is freed, since SQLite allocated it and the
            // exception outlives it.
            std::string text = message != nullptr ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error("SQL failed: " + text + " in " + sql);
        }
    }

    void run(const std::string& sql, const std::vector<Parameter>& parameters) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db) + " in " + sql);
        }
        // SQLite numbers its parameters from 1, so the values must come in the order of the
        // question marks.
        int index = 1;
        for (const Parameter& parameter : parameters) {
            if (const auto* number = std::get_if<std::int64_t>(&parameter)) {
                sqlite3_bind_int64(statement, index, *number);
            } else if (const auto* real = std::get_if<double>(&parameter)) {
                sqlite3_bind_double(statement, index, *real);
            } else if (const auto* text = std::get_if<std::string>(&parameter)) {
                // SQLITE_TRANSIENT makes SQLite take its own copy. An empty string still has a
                // non-null data pointer, so it is stored as empty text and not as NULL, which the
                // NOT NULL columns would reject.
                sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                                  SQLITE_TRANSIENT);
            } else {
                const std::string& bytes = std::get<Blob>(parameter).bytes;
                // The same holds for blobs: an empty one is stored with length zero, not as NULL.
                sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                                  SQLITE_TRANSIENT);
            }
            ++index;
        }
        // One step completes an INSERT. A statement that returned rows would yield SQLITE_ROW and
        // be reported as a failure below.
        int result = sqlite3_step(statement);
        // Finalizing before the check frees the statement on both the normal and the failing path.
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE)
            throw std::runtime_error(std::string("step failed: ") + sqlite3_errmsg(db));
    }

private:
    sqlite3* db = nullptr;
};

// The INSERT statements name no columns, so the column order here must match the order of their
// values. sfld is declared integer but receives text: SQLite keeps "bonjour" as text, while a
// field such as "42" would be stored as a number.
const char* commonSchema = R"(
CREATE TABLE col (id integer PRIMARY KEY, crt integer NOT NULL, mod integer NOT NULL, scm integer NOT NULL,
  ver integer NOT NULL, dty integer NOT NULL, usn integer NOT NULL, ls integer NOT NULL, conf text NOT NULL,
  models text NOT NULL, decks text NOT NULL, dconf text NOT NULL, tags text NOT NULL);
CREATE TABLE notes (id integer PRIMARY KEY, guid text NOT NULL, mid integer NOT NULL, mod integer NOT NULL,
  usn integer NOT NULL, tags text NOT NULL, flds text NOT NULL, sfld integer NOT NULL, csum integer NOT NULL,
  flags integer NOT NULL, data text NOT NULL);
CREATE TABLE cards (id integer PRIMARY KEY, nid integer NOT NULL, did integer NOT NULL, ord integer NOT NULL,
  mod integer NOT NULL, usn integer NOT NULL, type integer NOT NULL, queue integer NOT NULL, due integer NOT NULL,
  ivl integer NOT NULL, factor integer NOT NULL, reps integer NOT NULL, lapses integer NOT NULL,
  left integer NOT NULL, odue integer NOT NULL, odid integer NOT NULL, flags integer NOT NULL, data text NOT NULL);
CREATE TABLE revlog (id integer PRIMARY KEY, cid integer NOT NULL, usn integer NOT NULL, ease integer NOT NULL,
  ivl integer NOT NULL, lastIvl integer NOT NULL, factor integer NOT NULL, time integer NOT NULL,
  type integer NOT NULL);
CREATE INDEX ix_notes_usn ON notes (usn);
CREATE INDEX ix_cards_usn ON cards (usn);
CREATE INDEX ix_revlog_usn ON revlog (usn);
CREATE INDEX ix_cards_nid ON cards (nid);
CREATE INDEX ix_cards_sched ON cards (did, queue, due);
CREATE INDEX ix_revlog_cid ON revlog (cid);
CREATE INDEX ix_notes_csum ON notes (csum);
)";

// graves is kept out of the common part because the two schemas differ in its column order and its
// key.
const char* legacySchema = R"(
CREATE TABLE graves (usn integer NOT NULL, oid integer NOT NULL, type integer NOT NULL);
)";

// Note types, decks and presets get tables of their own here instead of JSON in the col row. The
// unique indexes on names use unicase, so two decks whose names compare equal under it can't both
// be inserted.
const char* modernSchema = R"(
CREATE TABLE graves (oid integer NOT NULL, type integer NOT NULL, usn integer NOT NULL,
  PRIMARY KEY (oid, type)) WITHOUT ROWID;
CREATE TABLE deck_config (id integer PRIMARY KEY NOT NULL, name text NOT NULL COLLATE unicase,
  mtime_secs integer NOT NULL, usn integer NOT NULL, config blob NOT NULL);
CREATE TABLE config (KEY text NOT NULL PRIMARY KEY, usn integer NOT NULL, mtime_secs integer NOT NULL,
  val blob NOT NULL) WITHOUT ROWID;
CREATE TABLE fields (ntid integer NOT NULL, ord integer NOT NULL, name text NOT NULL COLLATE unicase,
  config blob NOT NULL, PRIMARY KEY (ntid, ord)) WITHOUT ROWID;
CREATE UNIQUE INDEX idx_fields_name_ntid ON fields (name, ntid);
CREATE TABLE templates (ntid integer NOT NULL, ord integer NOT NULL, name text NOT NULL COLLATE unicase,
  mtime_secs integer NOT NULL, usn integer NOT NULL, config blob NOT NULL, PRIMARY KEY (ntid, ord)) WITHOUT ROWID;
CREATE UNIQUE INDEX idx_templates_name_ntid ON templates (name, ntid);
CREATE TABLE notetypes (id integer NOT NULL PRIMARY KEY, name text NOT NULL COLLATE unicase,
  mtime_secs integer NOT NULL, usn integer NOT NULL, config blob NOT NULL);
CREATE UNIQUE INDEX idx_notetypes_name ON notetypes (name);
CREATE TABLE decks (id integer PRIMARY KEY NOT NULL, name text NOT NULL COLLATE unicase,
  mtime_secs integer NOT NULL, usn integer NOT NULL, common blob NOT NULL, kind blob NOT NULL);
CREATE UNIQUE INDEX idx_decks_name ON decks (name);
CREATE TABLE tags (tag text NOT NULL PRIMARY KEY COLLATE unicase, usn integer NOT NULL,
  collapsed boolean NOT NULL, config blob NULL) WITHOUT ROWID;
)";

// One fixed time for every row keeps the contents the same from run to run. The col row stores it
// multiplied by 1000, the other tables as it is.
constexpr std::int64_t modificationTime = 1700000000;

// The separator goes only between fields, so {"a", "", "c"} keeps its empty middle field as two
// separators in a row. A field that itself contained 0x1f would read back as two.
std::string joinedFields(const std::vector<std::string>& fields) {
    std::string joined;
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (index > 0) joined += '\x1f';
        joined += fields[index];
    }
    return joined;
}

nlohmann::json legacyModels(const AnkiCollection& collection) {
    // Starting from an explicit object matters for a collection without note types: it is written
    // as {}, where a default JSON value would be written as null.
    nlohmann::json models = nlohmann::json::object();
    for (const AnkiNoteType& type : collection.noteTypes) {
        nlohmann::json fields = nlohmann::json::array();
        for (std::size_t ord = 0; ord < type.fields.size(); ++ord) {
            fields.push_back({{"name", type.fields[ord]},
                              {"ord", ord},
                              {"sticky", false},
                              {"rtl", false},
                              {"font", "Arial"},
                              {"size", 20}});
        }
        nlohmann::json templates = nlohmann::json::array();
        for (std::size_t ord = 0; ord < type.templates.size(); ++ord) {
            templates.push_back({{"name", type.templates[ord].name},
                                 {"ord", ord},
                                 {"qfmt", type.templates[ord].questionFormat},
                                 {"afmt", type.templates[ord].answerFormat},
                                 {"bqfmt", ""},
                                 {"bafmt", ""},
                                 {"did", nullptr}});
        }
        // The key is the id as text, and the same id is repeated inside as a number. Fields and
        // templates carry their list position as ord.
        models[std::to_string(type.id)] = {{"id", type.id},
                                           {"name", type.name},
                                           {"type", type.cloze ? 1 : 0},
                                           {"mod", modificationTime},
                                           {"usn", 0},
                                           {"sortf", 0},
                                           {"did", 1},
                                           {"tmpls", templates},
                                           {"flds", fields},
                                           {"css", type.css},
                                           {"latexPre", "\\begin{document}\n"},
                                           {"latexPost", "\\end{document}"},
                                           {"req", nlohmann::json::array()},
                                           {"tags", nlohmann::json::array()}};
    }
    return models;
}

// Builds the JSON object for col.decks, keyed by deck id. The name keeps its "::" separators,
// unlike in the modern decks table.
nlohmann::json legacyDecks(const AnkiCollection& collection) {
    nlohmann::json decks = nlohmann::json::object();
    for (const AnkiDeck& deck : collection.decks) {
        nlohmann::json value = {{"id", deck.id},      {"name", deck.name},   {"mod", modificationTime},
                                {"usn", 0},           {"desc", ""},          {"dyn", deck.filtered ? 1 : 0},
                                {"collapsed", false}, {"newToday", {0, 0}},  {"revToday", {0, 0}},
                                {"lrnToday", {0, 0}}, {"timeToday", {0, 0}}, {"extendNew", 0},
                                {"extendRev", 0}};
        if (deck.filtered) {
            // The explicit array calls keep both levels of nesting for a single search term:
            // [["deck:*", 100, 0]].
            value["terms"] = nlohmann::json::array({nlohmann::json::array({"deck:*", 100, 0})});
            value["resched"] = true;
        } else if (deck.presetId) {
            // A normal deck without a preset gets no conf key at all, and a filtered deck gets
            // none even if a preset is set.
            value["conf"] = *deck.presetId;
        }
        decks[std::to_string(deck.id)] = value;
    }
    return decks;
}

// Preset settings are spread over the nested new, rev and lapse objects. Values not taken from
// AnkiPreset are constants, so a test can't vary them through the collection.
nlohmann::json legacyPresets(const AnkiCollection& collection) {
    nlohmann::json presets = nlohmann::json::object();
    for (const AnkiPreset& preset : collection.presets) {
        nlohmann::json value = {
            {"id", preset.id},
            {"name", preset.name},
            {"mod", modificationTime},
            {"usn", 0},
            {"maxTaken", 60},
            {"autoplay", true},
            {"timer", 0},
            {"replayq", true},
            {"dyn", false},
            {"new",
             {{"delays", preset.learningStepsMinutes},
              {"perDay", preset.newPerDay},
              {"ints", {1, 4, 0}},
              {"initialFactor", 2500},
              {"order", 1},
              {"bury", false}}},
            {"rev",
             {{"perDay", preset.reviewsPerDay},
              {"maxIvl", preset.maximumIntervalDays},
              {"ease4", 1.3},
              {"ivlFct", 1.0},
              {"hardFactor", 1.2},
              {"bury", false}}},
            {"lapse",
             {{"delays", preset.relearningStepsMinutes},
              {"leechAction", 1},
              {"leechFails", 8},
              {"minInt", 1},
              {"mult", 0.0}}},
            {"desiredRetention", preset.desiredRetention},
        };
        // The key is left out when there are no parameters, so a reader sees a missing key and not
        // an empty array.
        if (!preset.fsrsParameters.empty()) value["fsrsParams6"] = preset.fsrsParameters;
        presets[std::to_string(preset.id)] = value;
    }
    return presets;
}

std::string modernPresetConfig(const AnkiPreset& preset) {
    ProtoEncoder config;
    // The numbers are the field numbers of the preset message, and each call returns the encoder
    // so that they can be chained. The steps are written even when empty, but the parameters are
    // skipped, as in the legacy form. Id and name aren't part of the message; they go into columns
    // of deck_config.
    config.packedFloats(1, preset.learningStepsMinutes).packedFloats(2, preset.relearningStepsMinutes);
    if (!preset.fsrsParameters.empty()) config.packedFloats(6, preset.fsrsParameters);
    config.varint(9, static_cast<std::uint64_t>(preset.newPerDay))
        .varint(10, static_cast<std::uint64_t>(preset.reviewsPerDay))
        .varint(16, static_cast<std::uint64_t>(preset.maximumIntervalDays))
        .float32(37, preset.desiredRetention);
    return config.data();
}

std::string modernDeckKind(const AnkiDeck& deck) {
    ProtoEncoder kind;
    if (deck.filtered) {
        // Field 2 marks a filtered deck. The search term is encoded first, 10 bytes for "deck:*"
        // and the limit of 100, then wrapped as field 1, giving 12 bytes, because every length has
        // to be known before its content is written.
        kind.message(2, ProtoEncoder().bytes(1, ProtoEncoder().bytes(1, "deck:*").varint(2, 100).data()));
    } else {
        ProtoEncoder normal;
        // Without a preset the inner message is empty, but it is still added as field 1, which is
        // what marks the deck as a normal one.
        if (deck.presetId) normal.varint(1, static_cast<std::uint64_t>(*deck.presetId));
        kind.message(1, normal);
    }
    return kind.data();
}

std::string modernDeckName(const std::string& name) {
    std::string out;
    for (std::size_t index = 0; index < name.size(); ++index) {
        // Turns "Languages::French" into the two parts joined by 0x1f. The extra increment skips
        // the second colon, so ":::" becomes the separator and one colon. At the last character
        // the comparison sees only what is left, so a single trailing colon is kept.
        if (name.compare(index, 2, "::") == 0) {
            out += '\x1f';
            ++index;
        } else {
            out += name[index];
        }
    }
    return out;
}

} // namespace

void writeAnkiDatabase(const AnkiCollection& collection, AnkiSchema schema, const fs::path& file) {
    // Creates the tables, fills the col row, then the modern tables if wanted, then the notes,
    // cards and reviews that both schemas share. The connection closes when this function returns,
    // so the file is ready to read afterwards.
    Writer db(file);
    // Test data needs no durability; one transaction without syncs keeps this fast.
    db.exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; BEGIN");
    db.exec(commonSchema);
    db.exec(schema == AnkiSchema::legacy ? legacySchema : modernSchema);

    const bool legacy = schema == AnkiSchema::legacy;
    // The version column, 11 or 18, goes with the schema chosen above. In a modern database the
    // four JSON columns are empty strings, since their content is in separate tables. A legacy
    // scheduler version of 2 adds "schedVer":2 to conf; without one the key is missing.
    db.run("INSERT INTO col VALUES (1, ?, ?, ?, ?, 0, 0, 0, ?, ?, ?, ?, '{}')",
           {collection.crt, modificationTime * 1000, modificationTime * 1000, std::int64_t(legacy ? 11 : 18),
            std::string(!legacy ? ""
                        : collection.schedulerVersion
                            ? R"({"nextPos":1,"curDeck":1,"schedVer":)" + std::to_string(*collection.schedulerVersion) + "}"
                            : R"({"nextPos":1,"curDeck":1})"),
            legacy ? legacyModels(collection).dump() : std::string(),
            legacy ? legacyDecks(collection).dump() : std::string(),
            legacy ? legacyPresets(collection).dump() : std::string()});

    // The modern counterpart of the schedVer key in conf: a row whose value is the number as text,
    // stored as a blob. No version means no row.
    if (!legacy && collection.schedulerVersion) {
        db.run("INSERT INTO config VALUES ('schedVer', 0, ?, ?)",
               {modificationTime, Blob{std::to_string(*collection.schedulerVersion)}});
    }
    if (!legacy) {
        for (const AnkiPreset& preset : collection.presets) {
            db.run("INSERT INTO deck_config VALUES (?, ?, ?, 0, ?)",
                   {preset.id, preset.name, modificationTime, Blob{modernPresetConfig(preset)}});
        }
        for (const AnkiDeck& deck : collection.decks) {
            // The explicit zero makes the common blob two bytes, 0x08 0x00, and not an empty one.
            db.run("INSERT INTO decks VALUES (?, ?, ?, 0, ?, ?)",
                   {deck.id, modernDeckName(deck.name), modificationTime,
                    Blob{ProtoEncoder().varint(1, 0).data()}, Blob{modernDeckKind(deck)}});
        }
        for (const AnkiNoteType& type : collection.noteTypes) {
            ProtoEncoder config;
            // The field is written only for cloze types; in protobuf a missing number reads as 0.
            if (type.cloze) config.varint(1, 1);
            config.bytes(3, type.css);
            db.run("INSERT INTO notetypes VALUES (?, ?, ?, 0, ?)",
                   {type.id, type.name, modificationTime, Blob{config.data()}});
            for (std::size_t ord = 0; ord < type.fields.size(); ++ord) {
                // The cast is required: turning an unsigned size into std::int64_t is a narrowing
                // conversion, which the variant doesn't accept on its own.
                db.run("INSERT INTO fields VALUES (?, ?, ?, ?)",
                       {type.id, std::int64_t(ord), type.fields[ord], Blob{""}});
            }
            for (std::size_t ord = 0; ord < type.templates.size(); ++ord) {
                const AnkiTemplate& card = type.templates[ord];
                db.run(
                    "INSERT INTO templates VALUES (?, ?, ?, ?, 0, ?)",
                    {type.id, std::int64_t(ord), card.name, modificationTime,
                     Blob{ProtoEncoder().bytes(1, card.questionFormat).bytes(2, card.answerFormat).data()}});
            }
        }
    }

    for (const AnkiNote& note : collection.notes) {
        // The guid is derived from the id, so it is as unique as the id and the same on each run.
        // A note without fields gets an empty sort field, because calling front() on an empty
        // vector is undefined.
        db.run("INSERT INTO notes VALUES (?, ?, ?, ?, 0, ?, ?, ?, 0, 0, '')",
               {note.id, "guid" + std::to_string(note.id), note.noteTypeId, modificationTime, note.tags,
                joinedFields(note.fields), note.fields.empty() ? std::string() : note.fields.front()});
    }
    for (const AnkiCard& card : collection.cards) {
        // In this table odue comes before odid, so the original due value must be passed before
        // the original deck. Both are integers, and swapping them would raise no error.
        db.run("INSERT INTO cards VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
               {card.id, card.noteId, card.deckId, card.ord, modificationTime, card.type, card.queue,
                card.due, card.interval, card.factor, card.reps, card.lapses, card.left, card.originalDue,
                card.originalDeckId, card.data});
    }
    for (const AnkiReview& review : collection.reviews) {
        db.run("INSERT INTO revlog VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?)",
               {review.id, review.cardId, review.ease, review.interval, review.lastInterval, review.factor,
                review.timeMs, review.type});
    }
    db.exec("COMMIT");
}

std::string ankiDatabaseBytes(const AnkiCollection& collection, AnkiSchema schema) {
    // The folder object has to live until the file has been read, so it is held in a local
    // variable through the return.
    TemporaryFolder folder("anki-db-");
    fs::path file = folder.path() / "collection.db";
    writeAnkiDatabase(collection, schema, file);
    return readFile(file);
}

// --- Package pieces ------------------------------------------------------------

std::string zstdCompressed(std::string_view bytes) {
    // ZSTD_compressBound gives the largest possible result, which exceeds the input because small
    // or random data can grow. The string is cut to the real size afterwards.
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    // The return value is either a size or an error code in the same type, so it must be checked
    // before it is used to resize.
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    out.resize(size);
    return out;
}

std::string sha1Digest(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 failed");
    }
    // Returns the 20 raw bytes, not hex text. The length is passed explicitly because a digest may
    // contain zero bytes.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string legacyMediaMap(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The ordered type writes the entries in the order given, where the default one would sort
    // them by key. If an entry number is repeated, the later name replaces the earlier one.
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const auto& [entry, name] : entries)
        map[entry] = name;
    return map.dump();
}

std::string modernMediaMap(const std::vector<ModernMediaEntry>& entries) {
    ProtoEncoder map;
    for (const ModernMediaEntry& entry : entries) {
        ProtoEncoder item;
        // Size and hash describe the uncompressed bytes, although packageItems stores the file
        // compressed. An entry doesn't say which archive member it belongs to; its position in the
        // list does, unless a number is given.
        item.bytes(1, entry.name).varint(2, entry.bytes.size()).bytes(3, sha1Digest(entry.bytes));
        // Field 255 gives the two-byte key 0xF8 0x0F. It is written only when a number is set, so
        // ordinary maps don't contain it.
        if (entry.zipNumber) item.varint(255, *entry.zipNumber);
        map.message(1, item);
    }
    return map.data();
}

// --- ZIP archives --------------------------------------------------------------

void writeZip(const fs::path& file, const std::vector<ZipItem>& items) {
    int code = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("cannot create " + file.string());
    for (const ZipItem& item : items) {
        // The 0 means that libzip neither copies nor frees the buffer. It reads the bytes only in
        // zip_close, so the items must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
        zip_int64_t index =
            source != nullptr ? zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // The archive takes over the source only when adding succeeds. After a failure it
            // still belongs to this function.
            if (source != nullptr) zip_source_free(source);
            // The error text belongs to the archive, so it is copied before the archive is
            // discarded.
            std::string text = zip_strerror(archive);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + item.name + ": " + text);
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 item.method == ZipMethod::stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // This is where the file is really written. If it fails, the archive stays open and must be
    // discarded to release it.
    if (zip_close(archive) != 0) {
        std::string text = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + file.string() + ": " + text);
    }
}

namespace {

// Writes the low byte first and drops anything above 16 bits, so 0x0800 becomes 0x00 0x08.
void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t value) {
    // Low half first keeps the whole value little-endian: 0x04034b50 comes out as 50 4B 03 04, the
    // "PK" signature.
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}
void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & 0xffffffffu));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

} // namespace

void writeRawZip(const fs::path& file, const std::vector<RawZipItem>& items) {
    // The local headers with their data and the central directory grow side by side, since both
    // need the same values for each item. Names are written without checks for duplicates or
    // paths, so a test controls them fully.
    std::string body;
    std::string directory;
    for (const RawZipItem& item : items) {
        // A checksum or size given by the test replaces the computed one. It goes into both
        // headers, so these agree with each other even when they don't match the data.
        std::uint32_t crc = item.crc32.value_or(crc32Update(0, item.bytes.data(), item.bytes.size()));
        std::uint32_t actual = static_cast<std::uint32_t>(item.bytes.size());
        std::uint32_t declared = item.declaredSize.value_or(actual);
        // Taken before this item's header is added, because the directory must point at the start
        // of that header. The first item is at 0; with a one-letter name and five bytes of data
        // the next one is at 30 + 1 + 5 = 36.
        std::uint32_t offset = static_cast<std::uint32_t>(body.size());
        std::uint32_t nameLength = static_cast<std::uint32_t>(item.name.size());

        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, 0x800); // names are UTF-8
        put16(body, 0);     // stored
        put16(body, 0);
        put16(body, 0x21);
        put32(body, crc);
        // The compressed size stays truthful even if the declared size isn't, so a reader can
        // still find where the data ends.
        put32(body, actual);
        put32(body, declared);
        put16(body, nameLength);
        put16(body, 0);
        body += item.name;
        body += item.bytes;

        put32(directory, 0x02014b50);
        put16(directory, 3 << 8 | 20); // made on Unix
        put16(directory, 20);
        put16(directory, 0x800);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, actual);
        put32(directory, declared);
        put16(directory, nameLength);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // On Unix the upper 16 bits hold the file mode, so a symbolic link with mode 0120777
        // becomes 0xA1FF0000.
        put32(directory, item.unixMode << 16);
        put32(directory, offset);
        directory += item.name;
    }

    // The data comes first, so the offsets recorded in the directory are also offsets in the
    // finished file.
    std::string out = body + directory;
    std::uint64_t count = items.size();
    std::uint64_t directoryOffset = body.size();
    // The classic end record has only 16 bits for the number of entries. From 65536 on, a ZIP64
    // record and its locator are written before it.
    if (count > 0xffff) {
        std::uint64_t zip64End = out.size();
        put32(out, 0x06064b50);
        // The record's size leaves out its first 12 bytes, the signature and this size field
        // itself: 56 - 12 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, directory.size());
        put64(out, directoryOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        // The locator needs the position where the ZIP64 record starts, which is why it was saved
        // before anything was added.
        put64(out, zip64End);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // 0xffff tells the reader to take the real count from the ZIP64 record. Size and offset below
    // keep their 32-bit values either way.
    put16(out, count > 0xffff ? 0xffff : static_cast<std::uint32_t>(count));
    put16(out, count > 0xffff ? 0xffff : static_cast<std::uint32_t>(count));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, static_cast<std::uint32_t>(directoryOffset));
    put16(out, 0);
    writeFileAtomically(file, out);
}

// --- Whole packages ------------------------------------------------------------

std::string collectionEntryName(PackageLayout layout) {
    switch (layout) {
    case PackageLayout::anki2:
        return "collection.anki2";
    case PackageLayout::anki21:
        return "collection.anki21";
    case PackageLayout::anki21b:
        return "collection.anki21b";
    }
    // Reached only for a value outside the enumerators; it gives an empty name.
    return {};
}

std::vector<ZipItem> packageItems(const AnkiCollection& collection, PackageLayout layout,
                                  const std::vector<MediaFile>& media, PackageOptions options) {
    std::vector<ZipItem> items;
    const bool modern = layout == PackageLayout::anki21b;
    // Modern entries are stored because most are already compressed with zstd. Of the two legacy
    // layouts only anki21 uses deflate.
    const ZipMethod method = layout == PackageLayout::anki21 ? ZipMethod::deflated : ZipMethod::stored;
    if (layout != PackageLayout::anki2) {
        // The message is two bytes, 0x08 0x03 or 0x08 0x02. It isn't compressed with zstd even in
        // a modern package, unlike the collection and the media map.
        items.push_back({"meta", ProtoEncoder().varint(1, modern ? 3 : 2).data(), method});
    }
    std::string database = ankiDatabaseBytes(collection, modern ? AnkiSchema::modern : AnkiSchema::legacy);
    items.push_back({collectionEntryName(layout), modern ? zstdCompressed(database) : database, method});
    // The extra collection.anki2 holds no notes, cards or decks and shares only crt with the real
    // one. A reader that picked it over collection.anki21b would find an empty collection.
    if (modern && options.legacyStub) {
        AnkiCollection stub;
        stub.crt = collection.crt;
        items.push_back({"collection.anki2", ankiDatabaseBytes(stub, AnkiSchema::legacy), method});
    }
    // This leaves out the media files along with the map, even if some were passed in.
    if (!options.mediaMap) return items;

    if (modern) {
        std::vector<ModernMediaEntry> entries;
        // No number is given, so the order of the media list alone links a map entry to its
        // archive member. The loop at the end must therefore go through the same list in the same
        // order.
        for (const MediaFile& file : media)
            entries.push_back({file.name, file.bytes, std::nullopt});
        items.push_back({"media", zstdCompressed(modernMediaMap(entries)), method});
    } else {
        std::vector<std::pair<std::string, std::string>> entries;
        for (std::size_t index = 0; index < media.size(); ++index) {
            // The first file is listed as "0", the second as "1", which must match the member
            // names given below.
            entries.emplace_back(std::to_string(index), media[index].name);
        }
        items.push_back({"media", legacyMediaMap(entries), method});
    }
    for (std::size_t index = 0; index < media.size(); ++index) {
        // Each modern file is compressed on its own, so that it can be unpacked without the
        // others.
        items.push_back({std::to_string(index),
                         modern ? zstdCompressed(media[index].bytes) : media[index].bytes, method});
    }
    return items;
}

void writePackage(const fs::path& file, const AnkiCollection& collection, PackageLayout layout,
                  const std::vector<MediaFile>& media, PackageOptions options) {
    // The temporary list lives until writeZip returns, which keeps the buffers valid while libzip
    // reads them on closing.
    writeZip(file, packageItems(collection, layout, media, options));
}

} // namespace vellorin::test
