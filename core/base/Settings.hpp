// The per-user settings store: one JSON object in a file, with the command
// line's "-name value" pairs laid over it for the life of the process.
//
// The file is $XDG_CONFIG_HOME/Veruduva/settings.json (~/.config when unset);
// in scratch mode it is settings.json in the scratch folder, which starts as a
// copy of the learner's file: until the first write the learner's file is
// read in its place, and it is never written.
// Reads see the argument pairs first, then the file, which is re-read whenever
// it changed on disk (checked with one stat per read), so two processes see
// each other's writes. Every change is written through at once, atomically,
// after re-reading the file, so keys another process wrote are kept. A file
// that is not a JSON object reads as empty and is reported to the diagnostics
// log; before the first write over it, its bytes are copied beside it to
// "settings.json.unreadable-<UTC time>". A write never throws: a failure is
// reported and the value stays in force for this process.
//
// Argument pairs: any argument of two or more characters that begins with one
// "-" (not "--") names a setting, and the argument after it is its value,
// wherever the pair stands. Argument values are text; the typed readers
// convert them ("15" reads as the integer 15, "YES"/"true"/"1" as true).
//
// Any thread may read and write; the reporter is called without the lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

class Settings {
public:
    using Reporter = std::function<void(const std::string& line)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `report` receives problem lines (reportProblemsTo's log when empty); `clock`
    // names backup copies (the system clock when empty).
    // `seed`, when given, is read in place of `file` while `file` does not exist.
    Settings(std::filesystem::path file, std::vector<std::string> arguments, Reporter report = {},
             Clock clock = {}, std::filesystem::path seed = {});
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Typed reads: none when the key is absent or its value has no reading of
    // that type (a JSON string "abc" read as an integer, an object read as text).
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;

    // Stores the value in the file. An argument pair of the same name still
    // wins for the rest of the process.
    void setString(std::string_view key, std::string_view value);
    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, int64_t value);
    void setNumber(std::string_view key, double value);
    void remove(std::string_view key);

    const std::filesystem::path& file() const { return path; }

    // The process-wide store: the default file and the process's arguments, or
    // the store of the innermost SharedOverride while one lives.
    static Settings& shared();
    // $XDG_CONFIG_HOME/Veruduva/settings.json; empty when no home folder is known.
    static std::filesystem::path defaultFile();
    // settings.json in the scratch folder that the environment or the argument
    // pairs name, or none outside such a scratch mode. A scratch folder named
    // only by the settings file itself keeps that file.
    static std::optional<std::filesystem::path> scratchFile(const std::vector<std::string>& arguments);
    // The "-name value" pairs of an argument list (later pairs win).
    static std::map<std::string, std::string> argumentPairs(const std::vector<std::string>& arguments);

    // Where the problems of a store without its own reporter go: the
    // diagnostics log, which stands above the settings (it finds its folder
    // through them) and names itself here when it starts. Until then such
    // lines go to the standard error.
    static void reportProblemsTo(void (*log)(std::string_view line));

    // For tests: makes `replacement` the shared store while the value lives.
    class SharedOverride {
    public:
        explicit SharedOverride(Settings& replacement);
        ~SharedOverride();
        SharedOverride(const SharedOverride&) = delete;
        SharedOverride& operator=(const SharedOverride&) = delete;

    private:
        Settings* previous;
    };

private:
    struct FileStamp {
        bool exists = false;
        uintmax_t size = 0;
        int64_t modifiedNs = 0;
        uintmax_t inode = 0;
        bool operator==(const FileStamp&) const = default;
    };

    static FileStamp stampOf(const std::filesystem::path& file);
    std::optional<nlohmann::json> value(std::string_view key) const;
    // Both called with `mutex` held; they add lines for the reporter to `problems`.
    void refresh(std::vector<std::string>& problems) const;
    void change(std::string_view key, std::optional<nlohmann::json> value);
    void deliver(const std::vector<std::string>& problems) const;

    std::filesystem::path path;
    std::filesystem::path seed;
    std::map<std::string, std::string> arguments;
    Reporter report;
    Clock clock;

    mutable std::mutex mutex;
    mutable bool loaded = false;
    mutable FileStamp stamp;
    // The file last read: `path`, or `seed` while `path` does not exist.
    mutable std::filesystem::path readFrom;
    mutable nlohmann::json stored = nlohmann::json::object();
    // The bytes of an unreadable file not yet copied aside; `unreadBytes` marks
    // a file whose bytes could not even be read, which is then never replaced.
    mutable std::optional<std::string> unreadableBytes;
    mutable bool unreadBytes = false;
};

} // namespace vellorin
