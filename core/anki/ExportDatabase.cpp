#include "core/anki/ExportDatabase.hpp"

#include "core/anki/ExportFailure.hpp"
#include "core/anki/ImportDatabase.hpp"
#include "core/base/Json.hpp"
#include "core/base/Parallel.hpp"
#include "core/base/Text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sqlite3.h>

namespace vellorin {

namespace {

int unicase(void*, int lengthA, const void* a, int lengthB, const void* b) {
    if (a == nullptr || b == nullptr) return 0;
    try {
        return compareUnicase(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(lengthA)),
                              std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lengthB)));
    } catch (...) {
        return 0;
    }
}

// A connection to `file` that compares with "unicase", its errors without
// extended codes; a failed open still hands back a connection, closed here.
sqlite3* openConnection(const std::filesystem::path& file, int flags) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        const std::string text = handle ? sqlite3_errmsg(handle) : "unknown";
        sqlite3_close_v2(handle);
        throw ExportFailure("The working copy could not be opened: " + text);
    }
    sqlite3_extended_result_codes(handle, 0);
    sqlite3_create_collation(handle, "unicase", SQLITE_UTF8, nullptr, unicase);
    return handle;
}

std::string repaired(std::string_view bytes) {
    if (text::isValidUtf8(bytes)) return std::string(bytes);
    return text::fromScalars(text::toScalars(bytes));
}

} // namespace

std::int64_t ExportDatabase::Value::integer() const {
    if (auto v = std::get_if<std::int64_t>(&value)) return *v;
    if (auto v = std::get_if<double>(&value)) {
        if (!std::isfinite(*v) || *v >= 9.2233720368547758e18 || *v <= -9.2233720368547758e18) return 0;
        return static_cast<std::int64_t>(*v);
    }
    if (auto v = std::get_if<std::string>(&value)) {
        std::string_view digits = *v;
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty()) return 0;
        for (char c : digits)
            if (c < '0' || c > '9') return 0;
        // Parse the magnitude as unsigned so that the most negative value fits.
        std::uint64_t magnitude = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (error != std::errc() || end != digits.data() + digits.size()) return 0;
        if (negative) {
            if (magnitude > 9223372036854775808ULL) return 0;
            return static_cast<std::int64_t>(0 - magnitude);
        }
        if (magnitude > 9223372036854775807ULL) return 0;
        return static_cast<std::int64_t>(magnitude);
    }
    return 0;
}

std::string ExportDatabase::Value::text() const {
    if (auto v = std::get_if<std::int64_t>(&value)) return std::to_string(*v);
    if (auto v = std::get_if<double>(&value)) return std::isfinite(*v) ? formatDouble(*v) : std::string();
    if (auto v = std::get_if<std::string>(&value)) return *v;
    if (auto v = std::get_if<Blob>(&value))
        return repaired(std::string_view(reinterpret_cast<const char*>(v->data()), v->size()));
    return {};
}

ExportDatabase::Value::Blob ExportDatabase::Value::blob() const {
    if (auto v = std::get_if<Blob>(&value)) return *v;
    if (auto v = std::get_if<std::string>(&value)) return Blob(v->begin(), v->end());
    return {};
}

ExportDatabase::ExportDatabase(const std::filesystem::path& file, bool create) : file(file) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (create) flags |= SQLITE_OPEN_CREATE;
    handle = openConnection(file, flags);
    // A large collection's revlog index does not fit SQLite's default 2 MB page
    // cache: the patch's inserts then spill and reread pages all through its one
    // transaction. 64 MB at most, taken only as the file needs it.
    sqlite3_exec(handle, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
    // A working copy is thrown away when anything fails, and the package made
    // from it is synced when written: its commits need no sync of their own
    // nor a journal on disk (a rollback still works from the one in memory).
    sqlite3_exec(handle, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
}

ExportDatabase::~ExportDatabase() {
    close();
}

std::string ExportDatabase::message() const {
    return handle ? sqlite3_errmsg(handle) : "closed";
}

sqlite3_stmt* ExportDatabase::prepare(const std::string& sql, const std::vector<Value>& values) {
    if (!handle) throw ExportFailure("The Anki file has a shape this export does not know (closed).");
    sqlite3_stmt* statement = nullptr;
    if (auto found = statements.find(sql); found != statements.end()) {
        statement = found->second;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    } else {
        if (sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
                SQLITE_OK ||
            statement == nullptr) {
            if (statement) sqlite3_finalize(statement);
            throw ExportFailure("The Anki file has a shape this export does not know (" + message() + ").");
        }
        statements.emplace(sql, statement);
    }
    int index = 1;
    for (const Value& value : values) {
        if (auto v = std::get_if<std::int64_t>(&value.value)) {
            sqlite3_bind_int64(statement, index, *v);
        } else if (auto v = std::get_if<double>(&value.value)) {
            sqlite3_bind_double(statement, index, *v);
        } else if (auto v = std::get_if<std::string>(&value.value)) {
            sqlite3_bind_text64(statement, index, v->data(), v->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto v = std::get_if<Value::Blob>(&value.value)) {
            // An empty vector has no data pointer, and SQLite binds a null pointer as NULL.
            if (v->empty()) sqlite3_bind_zeroblob(statement, index, 0);
            else sqlite3_bind_blob64(statement, index, v->data(), v->size(), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(statement, index);
        }
        ++index;
    }
    return statement;
}

void ExportDatabase::run(const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* statement = prepare(sql, values);
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (result != SQLITE_DONE) {
        std::string text = message();
        sqlite3_reset(statement);
        throw ExportFailure("Writing the Anki file failed: " + text);
    }
    sqlite3_reset(statement);
}

std::vector<ExportDatabase::Row> ExportDatabase::rows(const std::string& sql, const std::vector<Value>& values) {
    std::vector<Row> out;
    each(sql, values, [&out](const Row& row) { out.push_back(row); });
    return out;
}

void ExportDatabase::each(const std::string& sql, const std::vector<Value>& values,
                          const std::function<void(const Row&)>& visit) {
    sqlite3_stmt* statement = prepare(sql, values);
    int result;
    const int width = sqlite3_column_count(statement);
    Row row;
    row.reserve(static_cast<std::size_t>(width));
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        row.clear();
        for (int column = 0; column < width; ++column) {
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, column))); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(statement, column)); break;
            case SQLITE_TEXT: {
                const char* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                std::string_view bytes(data ? data : "", data ? static_cast<std::size_t>(sqlite3_column_bytes(statement, column)) : 0);
                bytes = bytes.substr(0, bytes.find('\0'));
                row.emplace_back(repaired(bytes));
                break;
            }
            case SQLITE_BLOB: {
                const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
                int size = sqlite3_column_bytes(statement, column);
                row.emplace_back(data && size > 0 ? Value::Blob(data, data + size) : Value::Blob());
                break;
            }
            default: row.emplace_back(); break;
            }
        }
        try {
            visit(row);
        } catch (...) {
            sqlite3_reset(statement);
            throw;
        }
    }
    if (result != SQLITE_DONE) {
        std::string text = message();
        sqlite3_reset(statement);
        throw ExportFailure("Reading the Anki file failed: " + text);
    }
    sqlite3_reset(statement);
}

std::int64_t ExportDatabase::changes() const {
    return handle ? sqlite3_changes64(handle) : 0;
}

void ExportDatabase::script(const std::string& sql) {
    if (!handle) throw ExportFailure("Writing the Anki file failed: closed");
    char* error = nullptr;
    if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : message();
        sqlite3_free(error);
        throw ExportFailure("Writing the Anki file failed: " + text);
    }
}

void ExportDatabase::settle() {
    script("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
    close();
}

namespace {

// A read-only connection for one part of the check; each failure reads as it
// would on the writing connection.
class CheckConnection {
public:
    explicit CheckConnection(const std::filesystem::path& file)
        : handle(openConnection(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW)) {}
    ~CheckConnection() { sqlite3_close_v2(handle); }
    CheckConnection(const CheckConnection&) = delete;
    CheckConnection& operator=(const CheckConnection&) = delete;

    // Each row of `sql` handed to `visit` until it returns false; SQLite's
    // last result: SQLITE_DONE when every row was read.
    template <class Visit> int each(const std::string& sql, Visit&& visit) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK ||
            !statement) {
            sqlite3_finalize(statement);
            fail("The Anki file has a shape this export does not know (", ").");
        }
        int result;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!visit(statement)) {
                result = SQLITE_ROW;
                break;
            }
        }
        sqlite3_finalize(statement);
        return result;
    }

    // The first column of every row of `sql`, and whether every row was read.
    std::pair<std::vector<std::string>, bool> read(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        const bool whole = readColumns(sql, 1, rows);
        std::vector<std::string> values;
        for (auto& row : rows) values.push_back(std::move(row.front()));
        return {std::move(values), whole};
    }

    // The first `count` columns of every row of `sql` as text ("" for null).
    std::vector<std::vector<std::string>> columns(const std::string& sql, int count) {
        std::vector<std::vector<std::string>> rows;
        if (!readColumns(sql, count, rows)) fail("Reading the Anki file failed: ");
        return rows;
    }

    std::vector<std::string> column(const std::string& sql) {
        auto [values, whole] = read(sql);
        if (!whole) fail("Reading the Anki file failed: ");
        return values;
    }

    // Whether the check `pragma` says "ok". Damage it reports before the file
    // stops it reading on is a failed check, not a failed read.
    bool passes(const std::string& pragma) {
        auto [verdict, whole] = read(pragma);
        if (!verdict.empty() && verdict.front() != "ok") return false;
        if (!whole) fail("Reading the Anki file failed: ");
        return !verdict.empty();
    }

    [[noreturn]] void fail(const std::string& what, const std::string& after = "") const {
        throw ExportFailure(what + (handle ? sqlite3_errmsg(handle) : "unknown") + after);
    }

private:
    bool readColumns(const std::string& sql, int count, std::vector<std::vector<std::string>>& rows) {
        return each(sql, [&](sqlite3_stmt* statement) {
                   auto& row = rows.emplace_back();
                   for (int index = 0; index < count; ++index) {
                       const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
                       row.emplace_back(text ? text : "");
                   }
                   return true;
               }) == SQLITE_DONE;
    }

    sqlite3* handle;
};

// `value` put into SQL by sqlite3_mprintf's `format`.
std::string quoted(const char* format, const std::string& value) {
    char* made = sqlite3_mprintf(format, value.c_str());
    if (!made) throw std::bad_alloc();
    std::string out = made;
    sqlite3_free(made);
    return out;
}

std::string quotedName(const std::string& name) { return quoted("\"%w\"", name); }

std::string quotedText(const std::string& text) { return quoted("%Q", text); }

// SQLite's rule: a declared type naming "INT" anywhere gives integer affinity.
bool hasIntegerAffinity(std::string declared) {
    for (char& c : declared) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return declared.find("INT") != std::string::npos;
}

// An index whose entries this check compares with its table itself: plain
// columns of integer affinity in ascending binary order, over every row.
struct PlainIndex {
    std::string table;       // quoted
    std::string name;        // quoted
    std::string nameText;    // quoted as a string
    std::string columns;     // its key, quoted, each followed by ", "
    std::vector<std::string> key; // the same, one a column
    size_t width = 0;        // columns in its key
    bool unique = false;
};

// The indexes of a rowid table when every one of them is plain, with at most
// three columns; nothing otherwise, and SQLite's own check of the table decides.
std::optional<std::vector<PlainIndex>> plainIndexes(CheckConnection& connection, const std::string& table) {
    const std::string quoted = quotedText(table);
    const auto listed = connection.columns("SELECT wr FROM pragma_table_list(" + quoted + ") WHERE schema = 'main'", 1);
    if (listed.size() != 1 || listed.front().front() != "0") return std::nullopt;
    std::map<std::string, std::pair<std::string, std::string>> columns; // cid → name, declared type
    for (auto& row : connection.columns("SELECT cid, name, type FROM pragma_table_info(" + quoted + ")", 3)) {
        // A column that takes the rowid's name hides it from the scans.
        if (sqlite3_stricmp(row[1].c_str(), "_rowid_") == 0) return std::nullopt;
        columns[row[0]] = {row[1], row[2]};
    }
    std::vector<PlainIndex> plain;
    for (auto& index : connection.columns("SELECT name, \"unique\", partial FROM pragma_index_list(" + quoted + ")", 3)) {
        if (index[2] != "0") return std::nullopt;
        PlainIndex entry{quotedName(table), quotedName(index[0]), quotedText(index[0]), "", {}, 0, index[1] == "1"};
        for (auto& part : connection.columns("SELECT cid, \"desc\", coll, key FROM pragma_index_xinfo(" +
                                                 quotedText(index[0]) + ") ORDER BY seqno",
                                             4)) {
            if (part[3] != "1") {
                if (part[0] != "-1") return std::nullopt; // only the rowid follows the key
                continue;
            }
            const auto column = columns.find(part[0]);
            if (column == columns.end() || part[1] != "0" || part[2] != "BINARY" ||
                !hasIntegerAffinity(column->second.second))
                return std::nullopt;
            entry.key.push_back(quotedName(column->second.first));
            entry.columns += entry.key.back() + ", ";
            entry.width += 1;
        }
        if (entry.width == 0 || entry.width > 3) return std::nullopt;
        plain.push_back(std::move(entry));
    }
    return plain;
}

// One scan of a table for all its plain indexes: each row's values of every
// column one of them keys on, then its rowid. Read by the first of their parts
// to need it, let go once the last has taken its entries.
struct TableScan {
    std::string table;                // quoted
    std::vector<std::string> columns; // quoted
    std::once_flag once;
    std::optional<int> result;        // SQLite's last result; none at a value that is no integer
    std::vector<std::int64_t> values; // columns.size() + 1 a row
    std::atomic<size_t> users = 0;

    void read(CheckConnection& connection) {
        values.clear(); // what a read that failed left
        std::string select = "SELECT ";
        for (const std::string& column : columns) select += column + ", ";
        select += "_rowid_ FROM " + table + " NOT INDEXED";
        const int width = static_cast<int>(columns.size()) + 1;
        bool integers = true;
        const int last = connection.each(select, [&](sqlite3_stmt* statement) {
            for (int column = 0; column < width; ++column) {
                if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return integers = false;
                values.push_back(sqlite3_column_int64(statement, column));
            }
            return true;
        });
        if (!integers) {
            std::vector<std::int64_t>().swap(values);
            return;
        }
        if (last != SQLITE_DONE && last != SQLITE_ROW && last != SQLITE_CORRUPT)
            connection.fail("Reading the Anki file failed: ");
        result = last;
    }
};

// The bytes of an index entry of these integers as SQLite writes it: the
// header (its size and a type a value, one byte each here) and each value in
// the fewest bytes that hold it; 0 and 1 take none but in files of the
// oldest format, `legacy`.
template <size_t Size> std::uint64_t entryBytes(const std::array<std::int64_t, Size>& values, bool legacy) {
    std::uint64_t bytes = 1 + Size;
    for (const std::int64_t value : values) {
        const std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? ~value : value);
        if (!legacy && (value == 0 || value == 1)) continue;
        bytes += magnitude <= 0x7f ? 1 : magnitude <= 0x7fff ? 2 : magnitude <= 0x7fffff ? 3
               : magnitude <= 0x7fffffff ? 4 : magnitude <= 0x7fffffffffff ? 6 : 8;
    }
    return bytes;
}

// Whether `index` holds exactly its table's rows: read whole in its own order
// it equals the table's (key, rowid) entries sorted, a unique one repeats no
// key, and its entries take the bytes those values take, so that none holds
// a value the scans do not read (the scan reads the key from an entry's start
// and the rowid from its end). That is what SQLite's full check adds to its
// quick check, proved by two scans and a sort rather than a search of the
// index for every row. Nothing where a value is not an integer, or where
// SQLite gives no count of an index's bytes: SQLite's check decides then.
template <size_t Width>
std::optional<bool> indexMatches(CheckConnection& connection, const PlainIndex& index, TableScan& scan) {
    using Entry = std::array<std::int64_t, Width + 1>;
    // Each row of the index's walk as an entry, or nothing at the first value that is no integer.
    const auto entries = [&connection](const std::string& sql, const auto& take) -> std::optional<int> {
        bool integers = true;
        const int result = connection.each(sql, [&](sqlite3_stmt* statement) {
            Entry entry;
            for (int column = 0; column <= static_cast<int>(Width); ++column) {
                if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return integers = false;
                entry[column] = sqlite3_column_int64(statement, column);
            }
            return take(entry);
        });
        if (!integers) return std::nullopt;
        if (result != SQLITE_DONE && result != SQLITE_ROW && result != SQLITE_CORRUPT)
            connection.fail("Reading the Anki file failed: ");
        return result;
    };
    const std::string select = "SELECT " + index.columns + "_rowid_ FROM " + index.table;

    std::vector<Entry> expected;
    {
        struct Done {
            TableScan& scan;
            ~Done() {
                if (--scan.users == 0) std::vector<std::int64_t>().swap(scan.values);
            }
        } done{scan};
        std::call_once(scan.once, [&] { scan.read(connection); });
        if (!scan.result || *scan.result == SQLITE_CORRUPT)
            return scan.result ? std::optional<bool>(false) : std::nullopt;
        std::array<size_t, Width> places{};
        for (size_t column = 0; column < Width; ++column)
            places[column] = static_cast<size_t>(
                std::find(scan.columns.begin(), scan.columns.end(), index.key[column]) - scan.columns.begin());
        const size_t stride = scan.columns.size() + 1;
        expected.resize(scan.values.size() / stride);
        for (size_t row = 0; row < expected.size(); ++row) {
            const std::int64_t* values = scan.values.data() + row * stride;
            for (size_t column = 0; column < Width; ++column) expected[row][column] = values[places[column]];
            expected[row][Width] = values[stride - 1];
        }
    }
    if (!std::is_sorted(expected.begin(), expected.end())) std::sort(expected.begin(), expected.end());

    // Only a scan of the index alone, in its order, reads what it holds.
    const std::string throughIndex = select + " INDEXED BY " + index.name;
    std::vector<std::string> plan;
    connection.each("EXPLAIN QUERY PLAN " + throughIndex, [&plan](sqlite3_stmt* statement) {
        const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
        plan.emplace_back(detail ? detail : "");
        return true;
    });
    if (plan.size() != 1 || plan.front().find("USING COVERING INDEX") == std::string::npos) return std::nullopt;

    size_t read = 0;
    bool same = true;
    const std::optional<int> walked = entries(throughIndex, [&](const Entry& entry) {
        if (read >= expected.size() || entry != expected[read] ||
            (index.unique && read > 0 && std::equal(entry.begin(), entry.end() - 1, expected[read - 1].begin())))
            return same = false;
        ++read;
        return true;
    });
    if (!walked) return std::nullopt;
    if (!same || *walked != SQLITE_DONE || read != expected.size()) return false;

    std::uint64_t bytes = 0;
    std::uint64_t legacyBytes = 0;
    for (const Entry& entry : expected) {
        bytes += entryBytes(entry, false);
        legacyBytes += entryBytes(entry, true);
    }
    std::optional<std::uint64_t> held;
    try {
        connection.each("SELECT payload FROM dbstat WHERE name = " + index.nameText + " AND aggregate = TRUE",
                        [&held](sqlite3_stmt* statement) {
                            held = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
                            return true;
                        });
    } catch (const ExportFailure&) {
        return std::nullopt; // a SQLite built without the count
    }
    if (!held) return std::nullopt;
    return *held == bytes || *held == legacyBytes;
}

std::optional<bool> indexMatches(CheckConnection& connection, const PlainIndex& index, TableScan& scan) {
    switch (index.width) {
    case 1: return indexMatches<1>(connection, index, scan);
    case 2: return indexMatches<2>(connection, index, scan);
    default: return indexMatches<3>(connection, index, scan);
    }
}

} // namespace

void ExportDatabase::check(const std::filesystem::path& file) {
    const auto failed = [] {
        throw ExportFailure("The exported collection failed SQLite's integrity check; nothing was written.");
    };
    CheckConnection first(file);
    // The full check is the quick check of the whole file (every page's
    // structure, the freelist, each page used once, the rows' constraints)
    // plus each table's rows against its indexes. The quick check runs beside
    // the tables' parts, each on a connection of its own. A table whose
    // indexes are plain integer columns has each compared here by scans and a
    // sort; any other table has SQLite's check of it. Unlike SQLite's checks
    // of single tables, which walk every table a second time, these parts
    // together cost what the full check costs alone, so they run side by side
    // on two cores too. The review log, the cards and the notes are an Anki
    // file's largest tables: they start first.
    std::vector<std::string> tables = first.column("SELECT name FROM sqlite_schema WHERE type = 'table'");
    const auto rank = [](const std::string& name) {
        static const std::vector<std::string> largest = {"revlog", "cards", "notes"};
        return std::find(largest.begin(), largest.end(), name) - largest.begin();
    };
    std::stable_sort(tables.begin(), tables.end(),
                     [&rank](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    std::vector<std::function<bool(CheckConnection&)>> parts;
    for (const std::string& table : tables) {
        const std::string own = "PRAGMA integrity_check(" + quotedText(table) + ")";
        std::optional<std::vector<PlainIndex>> plain = plainIndexes(first, table);
        if (!plain) {
            parts.push_back([own](CheckConnection& connection) { return connection.passes(own); });
            continue;
        }
        // The table is read once for all its indexes. One that holds a value other than an
        // integer has SQLite's check of its table.
        const auto scan = std::make_shared<TableScan>();
        scan->table = quotedName(table);
        scan->users = plain->size();
        for (const PlainIndex& index : *plain)
            for (const std::string& column : index.key)
                if (std::find(scan->columns.begin(), scan->columns.end(), column) == scan->columns.end())
                    scan->columns.push_back(column);
        for (PlainIndex& index : *plain)
            parts.push_back([index = std::move(index), own, scan](CheckConnection& connection) {
                const std::optional<bool> matches = indexMatches(connection, index, *scan);
                return matches ? *matches : connection.passes(own);
            });
    }
    parts.insert(parts.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(parts.size())),
                 [](CheckConnection& connection) { return connection.passes("PRAGMA quick_check"); });

    std::vector<std::exception_ptr> failures(parts.size());
    std::vector<char> passed(parts.size(), 0);
    std::atomic<size_t> next = 0;
    Parallel::forEach(std::min<size_t>({Parallel::usableCores(), parts.size(), 4}), [&](size_t worker) {
        std::optional<CheckConnection> own;
        for (size_t part; (part = next++) < parts.size();) {
            try {
                CheckConnection& connection = worker == 0 ? first : (own ? *own : own.emplace(file));
                passed[part] = parts[part](connection);
            } catch (...) {
                failures[part] = std::current_exception();
            }
        }
    });
    // Every part runs, so a damaged file fails the same way whichever part finished first.
    for (size_t part = 0; part < parts.size(); ++part)
        if (!failures[part] && !passed[part]) failed();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

void ExportDatabase::seal() {
    settle();
    check(file);
}

void ExportDatabase::close() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    statements.clear();
    if (handle) sqlite3_close_v2(handle);
    handle = nullptr;
}

} // namespace vellorin
