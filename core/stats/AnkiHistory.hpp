// The review history of the Anki collection this one was imported from: every
// answer given in Anki before the import, kept read-only for the statistics and
// the habit snapshot. It is never replayed into the schedule.
//
// The history can sit in the Anki file kept beside the bundle (only on the
// importing device), in the bundle itself ("anki_history"), or in the plain-text
// copy "anki-history.jsonl" that the importing device publishes into the shared
// folder (and a device's mirror of it). `load` tries them in that order and
// remembers, per file and stamp, what it read, so unchanged files cost one
// attribute look-up per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct Store;

struct HistoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
    std::string description() const { return what(); }
};

struct AnkiHistory {
    // One row of Anki's review log, values as stored.
    struct Row {
        int64_t id = 0; // answer time, Unix milliseconds
        int64_t cid = 0;
        int64_t ease = 0;
        int64_t ivl = 0;
        int64_t lastIvl = 0;
        int64_t time = 0;
        int64_t type = 0;
        friend bool operator==(const Row&, const Row&) = default;
    };
    enum class Source { ankiFile, bundle, sharedCopy };

    std::vector<Row> rows;
    std::optional<int64_t> crt;
    Source source = Source::bundle;

    friend bool operator==(const AnkiHistory&, const AnkiHistory&) = default;

    static std::string rawValue(Source source);
    static std::optional<Source> sourceFromRaw(std::string_view raw);

    // --- Finding and reading --------------------------------------------------
    // The history of the loaded collection, or none. Never fails: unreadable
    // candidates are logged and skipped.
    static std::optional<AnkiHistory> load(const Store& store);
    // Size and modification time (and those of a non-empty "-wal" file beside
    // it), or none when the file's size cannot be read.
    static std::optional<std::string> stamp(const std::filesystem::path& file);
    // Reads a private copy of the Anki database; the kept file is never opened.
    // Throws HistoryError or FileError.
    static AnkiHistory readAnkiFile(const std::filesystem::path& file);
    // The history a bundle carries, none when it carries none. Throws on a read
    // or decoding failure.
    static std::optional<AnkiHistory> readBundle(const std::filesystem::path& bundle);
    // The bundle is first searched for its history in pieces this long.
    static constexpr size_t scanPieceBytes = size_t{1} << 20;

    // --- The shared copy -------------------------------------------------------
    static constexpr std::string_view sharedFileName = "anki-history.jsonl";
    static constexpr std::string_view publishedMarkerName = "anki-history.published";
    static constexpr std::string_view mirrorStampName = "anki-history.stamp";
    static constexpr std::string_view format = "veruduva-anki-history/1";

    std::string encoded() const;
    // Throws HistoryError.
    static AnkiHistory decode(std::string_view bytes, Source source);
    // Places this device's copy in the shared folder when the kept Anki file
    // changed or the copy went missing. Never throws; failures are logged.
    // False when the shared copy had to be written and was not. The shared
    // copy's temporary name carries `owner` (see writeFileAtomically).
    static bool publish(const std::filesystem::path& syncRoot, const std::filesystem::path& support,
                        std::string_view owner = {});
    // Takes the shared copy into this device's mirror (only while the mirror is
    // preferred). True when a new copy was taken. Never fails.
    static bool mirror(const std::optional<std::filesystem::path>& syncRoot, double patienceSeconds);
    static std::optional<std::filesystem::path> mirrorURL();

};

} // namespace vellorin
