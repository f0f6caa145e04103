// The read-only connection through which an import reads an unpacked Anki
// collection database.
//
// The file is opened immutable (no locks, no journal, nothing ever written)
// and the "unicase" collation of Anki's schema is registered, so statements
// on those columns can be prepared. Results are read whole into memory or
// one row at a time, at most two million rows per statement. The file comes
// from outside: a schema with views or triggers is refused, no text or blob
// may exceed the value limit, and a statement that runs past its time
// budget is stopped. One owner, one thread at a time: the connection is
// opened without SQLite's mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace vellorin {

using Bytes = std::vector<std::uint8_t>;

// "unicase": both sides lower-cased with full Unicode case mapping (no
// locale), equal under canonical equivalence, else ordered by scalar values
// of their NFC forms. Invalid UTF-8 reads as U+FFFD. Returns -1, 0 or 1.
int compareUnicase(std::string_view a, std::string_view b);

// The most rows one statement may return.
inline constexpr std::size_t maximumStatementRows = 2'000'000;

// What one statement on a package's database may cost.
struct ImportLimits {
    // The largest text or blob one value may hold, far above any real note.
    int maximumValueBytes = 64 * 1024 * 1024;
    // How long one statement may run before it is stopped.
    std::chrono::milliseconds timeBudget = std::chrono::minutes(10);
};

class ImportDatabase {
public:
    // A column's value; monostate stands for NULL.
    using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

    // One result row: a view into its Rows, valid while they live (moving them is fine).
    class Row {
    public:
        // The value as an integer when it is a number (a double truncated
        // toward zero, saturated at the 64-bit range, NaN as 0), else 0. Text
        // holding digits is not converted.
        std::int64_t integer(std::string_view column) const;
        // The same for the column at `index` (see indexOf), 0 for none.
        std::int64_t integerAt(std::optional<std::size_t> index) const;
        // The value when it is text, else the empty text.
        const std::string& text(std::string_view column) const;
        // The value when it is a blob, else empty bytes.
        const Bytes& blob(std::string_view column) const;
        // text(column) parsed as JSON. Throws JsonReadError(malformed) when it
        // is not JSON or its top level is neither object nor array, and
        // ImportFailure(invalidCollectionMetadata) when it is an array.
        nlohmann::json object(std::string_view column) const;

        // The value under a column name, null when absent or NULL; of two
        // columns with the same name the later one counts.
        const Value* find(std::string_view column) const;
        // Where find looks for the column, for callers reading many rows of
        // one statement; none when the row has no such column.
        std::optional<std::size_t> indexOf(std::string_view column) const;

        // Every column in statement order, for callers that copy whole rows.
        std::size_t columnCount() const { return width; }
        const std::string& columnName(std::size_t index) const { return names[index]; }
        const Value& value(std::size_t index) const { return cells[index]; }

    private:
        friend class ImportDatabase;
        // Pointers into the Rows' buffers, which stay put when the Rows move.
        Row(const std::string* names, std::size_t width, const Value* cells)
            : names(names), width(width), cells(cells) {}
        const std::string* names;
        std::size_t width;
        const Value* cells;
    };

    // All rows of one statement, in the order SQLite returned them. Column
    // names are held once; the cells of all rows lie in one block.
    class Rows {
    public:
        std::size_t size() const { return rowCount; }
        bool empty() const { return rowCount == 0; }
        Row operator[](std::size_t index) const& {
            return Row(columns.data(), columns.size(), cells.data() + index * columns.size());
        }
        // A row of a temporary would dangle at once.
        Row operator[](std::size_t index) const&& = delete;
        const std::vector<std::string>& columnNames() const { return columns; }

        class Iterator {
        public:
            Iterator(const Rows* rows, std::size_t index) : rows(rows), index(index) {}
            Row operator*() const { return (*rows)[index]; }
            Iterator& operator++() {
                ++index;
                return *this;
            }
            bool operator==(const Iterator& other) const { return index == other.index; }

        private:
            const Rows* rows;
            std::size_t index;
        };
        Iterator begin() const { return Iterator(this, 0); }
        Iterator end() const { return Iterator(this, rowCount); }

    private:
        friend class ImportDatabase;
        std::vector<std::string> columns;
        std::vector<Value> cells;
        std::size_t rowCount = 0;
    };

    // Opens the file read-only and immutable. Throws
    // ImportFailure(databaseUnopenable) when SQLite cannot open it or it is
    // not a database (a missing file is never created), and
    // ImportFailure(unsupportedSchema) when its schema holds a view or a
    // trigger: reading a view runs the package's own query.
    explicit ImportDatabase(const std::filesystem::path& file, ImportLimits limits = {});
    ~ImportDatabase();
    ImportDatabase(ImportDatabase&& other) noexcept;
    ImportDatabase& operator=(ImportDatabase&& other) noexcept;
    ImportDatabase(const ImportDatabase&) = delete;
    ImportDatabase& operator=(const ImportDatabase&) = delete;

    // Runs one statement without parameters. Throws ImportFailure:
    // unsupportedSchema (cannot be prepared), incompleteRead (a step failed),
    // rowLimitExceeded (a 2,000,001st row), valueTooLarge, timeLimitExceeded.
    // The connection stays usable.
    Rows rows(const std::string& sql);
    // The same statement and failures, each row handed to `visit` in turn and
    // then dropped, so memory does not grow with the result.
    void each(const std::string& sql, const std::function<void(const Row&)>& visit);

    // Another connection to the same file with the same limits, for a
    // reader on another thread.
    ImportDatabase sibling() const { return ImportDatabase(file, limits); }

    sqlite3* handle() const { return connection; }

private:
    struct Deadline;
    template <typename OnRow>
    void run(const std::string& sql, std::vector<std::string>& columns, OnRow&& onRow);
    std::filesystem::path file;
    ImportLimits limits;
    sqlite3* connection = nullptr;
    std::unique_ptr<Deadline> deadline;
};

} // namespace vellorin
