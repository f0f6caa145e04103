// The one read-write SQLite connection through which an export writes its
// Anki collection database: a patched copy of the kept Anki file, or one built
// from nothing.
//
// Statements are cached by their exact SQL text and rebound for every row;
// values are always bound, never spliced into SQL. `settle` folds any
// write-ahead log into the file and returns it to a rollback journal, so the
// file alone can be packed; `check` demands the file pass what SQLite's
// full integrity check checks, on connections of its own so it can run
// beside the packing; `seal` is the two in turn. Opened
// without SQLite's mutex: one owner, one thread. Every failure is an
// ExportFailure naming what went wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vellorin {

class ExportDatabase {
public:
    // One SQL value.
    struct Value {
        struct Null {
            bool operator==(const Null&) const = default;
        };
        using Blob = std::vector<std::uint8_t>;
        std::variant<std::int64_t, double, std::string, Blob, Null> value = Null{};

        Value() = default;
        Value(std::int64_t v) : value(v) {}
        Value(int v) : value(static_cast<std::int64_t>(v)) {}
        Value(double v) : value(v) {}
        Value(std::string v) : value(std::move(v)) {}
        Value(const char* v) : value(std::string(v)) {}
        Value(Blob v) : value(std::move(v)) {}
        static Value null() { return Value(); }

        bool isNull() const { return std::holds_alternative<Null>(value); }
        // An integer; a real truncated toward zero (0 when not finite or out of
        // range); a text of an optional sign and decimal digits only; else 0.
        std::int64_t integer() const;
        // Decimal for numbers (reals in their shortest form), the text, a blob
        // as UTF-8 with bad sequences repaired, "" for null.
        std::string text() const;
        // The blob, a text's bytes, else nothing.
        Blob blob() const;

        bool operator==(const Value&) const = default;
    };
    using Row = std::vector<Value>;

    // Opens the file read-write (creating it when `create`), its commits not
    // synced and journaled in memory, and registers the "unicase" collation. Throws ExportFailure "The working copy could not be
    // opened: " + SQLite's message.
    ExportDatabase(const std::filesystem::path& file, bool create);
    ~ExportDatabase();
    ExportDatabase(const ExportDatabase&) = delete;
    ExportDatabase& operator=(const ExportDatabase&) = delete;

    // One statement run to completion, rows discarded.
    void run(const std::string& sql, const std::vector<Value>& values = {});
    // One query, all its rows.
    std::vector<Row> rows(const std::string& sql, const std::vector<Value>& values = {});
    // One query, each row handed to `visit` as it is read (the row is reused).
    void each(const std::string& sql, const std::vector<Value>& values, const std::function<void(const Row&)>& visit);
    // The rows the last finished insert, update or delete changed.
    std::int64_t changes() const;
    // Statements separated by semicolons, no parameters, not cached.
    void script(const std::string& sql);
    // Checkpoint, rollback journal, close.
    void settle();
    // SQLite's integrity check of a settled file, read-only, in parts side by
    // side: the quick check of the whole file, and each table's rows against
    // its indexes (compared by scans where they are plain integer columns,
    // else SQLite's check of the table), which together check what the full
    // check does. Throws ExportFailure when a part fails or the file cannot
    // be read.
    static void check(const std::filesystem::path& file);
    // Settle, then check.
    void seal();
    // Finalizes every cached statement and closes; closing twice does nothing.
    void close();

    // How many statements have been prepared (the cache's size).
    std::size_t preparedCount() const { return statements.size(); }

private:
    sqlite3_stmt* prepare(const std::string& sql, const std::vector<Value>& values);
    std::string message() const;

    std::filesystem::path file;
    sqlite3* handle = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements;
};

} // namespace vellorin
