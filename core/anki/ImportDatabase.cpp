// SQLite reading for the import: immutable opening, the "unicase" collation,
// whole results under the row limit.
#include "core/anki/ImportDatabase.hpp"

#include "core/anki/ImportFailure.hpp"
#include "core/base/Json.hpp"
#include "core/base/Text.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <sqlite3.h>

namespace vellorin {

namespace fs = std::filesystem;

namespace {

using Kind = ImportFailure::Kind;

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// std::string::compare may answer with a number of any size, while compareUnicase promises -1, 0
// or 1.
int sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// The percent-encoded "file:" URI of an absolute path; only unreserved
// characters and "/" stay as they are.
std::string immutableFileUri(const fs::path& file) {
    std::string path = fs::absolute(file).string();
    std::string uri = "file://";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        // A raw "?", "#" or "%" in a file name would be read as the start of the query, of the
        // fragment or of an escape, and SQLite would open another path.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri + "?immutable=1";
}

// SQLite calls this from C code, which an exception must not cross. The lengths count bytes, and
// the texts need not end in a NUL.
int unicaseCollation(void*, int lengthA, const void* a, int lengthB, const void* b) {
    if (a == nullptr || b == nullptr) return 0;
    try {
        return compareUnicase(
            std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(lengthA)),
            std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lengthB)));
    } catch (...) {
        return 0; // a collation cannot report failure; only allocation can throw here
    }
}

// TEXT is read up to its first NUL, and bad UTF-8 becomes U+FFFD.
std::string columnText(sqlite3_stmt* statement, int column) {
    const char* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (data == nullptr) return {};
    // The length is asked for after the text: sqlite3_column_text may convert the value to UTF-8,
    // and the byte count has to be that of the converted form.
    std::string_view bytes(data, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    bytes = bytes.substr(0, bytes.find('\0'));
    if (text::isValidUtf8(bytes)) return std::string(bytes);
    return text::fromScalars(text::toScalars(bytes));
}

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Row::text and Row::blob return references, so an absent or differently typed value needs an
// object that outlives the call.
const std::string emptyText;
const Bytes emptyBytes;

} // namespace

int compareUnicase(std::string_view a, std::string_view b) {
    // ASCII text is already in NFC and lower-cases byte by byte, so this path gives the same order
    // without allocating. "Deck" against "deckA" agrees for four characters, then the shorter one
    // comes first: -1.
    if (isAscii(a) && isAscii(b)) {
        std::size_t length = std::min(a.size(), b.size());
        for (std::size_t index = 0; index < length; ++index) {
            unsigned char x = static_cast<unsigned char>(a[index]);
            unsigned char y = static_cast<unsigned char>(b[index]);
            if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
            if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    // UTF-8 byte order is scalar order, so comparing the bytes of the NFC forms suffices.
    std::string left = text::nfc(text::lowercased(a));
    std::string right = text::nfc(text::lowercased(b));
    return sign(left.compare(right));
}

namespace {
std::int64_t integerOf(const ImportDatabase::Value* value) {
    if (value == nullptr) return 0;
    if (const auto* number = std::get_if<std::int64_t>(value)) return *number;
    if (const auto* real = std::get_if<double>(value)) {
        // Out-of-range doubles saturate instead of being undefined.
        if (std::isnan(*real)) return 0;
        // The bound is 2^63, because the largest 64-bit integer, 2^63 - 1, has no exact double.
        // The lower bound, -2^63, is exact in both types.
        if (*real >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        if (*real <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*real);
    }
    return 0;
}
} // namespace

std::int64_t ImportDatabase::Row::integer(std::string_view column) const {
    return integerOf(find(column));
}

std::int64_t ImportDatabase::Row::integerAt(std::optional<std::size_t> index) const {
    return index && *index < width ? integerOf(&cells[*index]) : 0;
}

const std::string& ImportDatabase::Row::text(std::string_view column) const {
    const Value* value = find(column);
    if (value == nullptr) return emptyText;
    if (const auto* text = std::get_if<std::string>(value)) return *text;
    return emptyText;
}

const Bytes& ImportDatabase::Row::blob(std::string_view column) const {
    const Value* value = find(column);
    if (value == nullptr) return emptyBytes;
    if (const auto* bytes = std::get_if<Bytes>(value)) return *bytes;
    return emptyBytes;
}

nlohmann::json ImportDatabase::Row::object(std::string_view column) const {
    const std::string& source = text(column);
    nlohmann::json parsed = json::parseTree(source);
    // An array is picked out first because it has a failure of its own; other non-objects, such as
    // a number or a string, count as malformed.
    if (parsed.is_array()) throw ImportFailure(Kind::invalidCollectionMetadata);
    if (!parsed.is_object()) {
        throw JsonReadError(JsonReadError::Kind::malformed, "not valid JSON: the top level is not an object");
    }
    return parsed;
}

// NULL and a missing column both come back as a null pointer, which is how integer, text and blob
// fall back to 0 or an empty value for either.
const ImportDatabase::Value* ImportDatabase::Row::find(std::string_view column) const {
    const std::optional<std::size_t> index = indexOf(column);
    if (!index) return nullptr;
    const Value& value = cells[*index];
    return std::holds_alternative<std::monostate>(value) ? nullptr : &value;
}

std::optional<std::size_t> ImportDatabase::Row::indexOf(std::string_view column) const {
    // Counts down so that the last of several equal names wins: for columns id, name, id, asking
    // for "id" gives 2. The test runs before the decrement, so a width of 0 ends the loop without
    // the unsigned index wrapping.
    for (std::size_t index = width; index-- > 0;)
        if (names[index] == column) return index;
    return std::nullopt;
}

// The time limit of the running statement. SQLite keeps a raw pointer to it for the progress
// callback, so it lives on the heap, where its address stays the same when the ImportDatabase is
// moved.
struct ImportDatabase::Deadline {
    std::chrono::milliseconds budget;
    std::chrono::steady_clock::time_point end;
    bool passed = false;

    void start() {
        end = std::chrono::steady_clock::now() + budget;
        passed = false;
    }
    // SQLite's progress callback: a non-zero answer interrupts the statement.
    static int check(void* context) {
        auto* deadline = static_cast<Deadline*>(context);
        if (std::chrono::steady_clock::now() < deadline->end) return 0;
        deadline->passed = true;
        return 1;
    }
};

// The connection becomes a member only after the checks have passed. A throwing constructor gets
// no destructor call, so each failure path closes the handle itself; this includes a failed open,
// which can still leave a handle to release.
ImportDatabase::ImportDatabase(const fs::path& file, ImportLimits limits)
    : file(file), limits(limits), deadline(std::make_unique<Deadline>(Deadline{limits.timeBudget, {}})) {
    std::string uri = immutableFileUri(file);
    sqlite3* opened = nullptr;
    int result = sqlite3_open_v2(uri.c_str(), &opened,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite opens lazily: reading the schema tells a database from other bytes.
    sqlite3_stmt* schema = nullptr;
    if (result == SQLITE_OK)
        result = sqlite3_prepare_v2(
            opened, "SELECT count(*) FROM sqlite_master WHERE type IN ('view','trigger')", -1, &schema, nullptr);
    std::int64_t executable = 0;
    if (result == SQLITE_OK) {
        result = sqlite3_step(schema) == SQLITE_ROW ? SQLITE_OK : SQLITE_CORRUPT;
        executable = sqlite3_column_int64(schema, 0);
    }
    // Finalized before the closes below, since sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(schema);
    if (result != SQLITE_OK) {
        sqlite3_close(opened);
        throw ImportFailure(Kind::databaseUnopenable);
    }
    if (executable != 0) {
        sqlite3_close(opened);
        throw ImportFailure(Kind::unsupportedSchema);
    }
    connection = opened;
    sqlite3_create_collation(connection, "unicase", SQLITE_UTF8, nullptr, unicaseCollation);
    sqlite3_limit(connection, SQLITE_LIMIT_LENGTH, limits.maximumValueBytes);
    // SQLite asks roughly every 10,000 steps of its virtual machine, so a statement is stopped
    // shortly after its budget ends, not at that instant.
    sqlite3_progress_handler(connection, 10'000, &Deadline::check, deadline.get());
}

ImportDatabase::~ImportDatabase() {
    if (connection != nullptr) sqlite3_close(connection);
}

// The source gives up its connection so that just one destructor closes it. Its Deadline goes
// along, so the source must not run statements until it is assigned to again.
ImportDatabase::ImportDatabase(ImportDatabase&& other) noexcept
    : file(std::move(other.file)), limits(other.limits), connection(other.connection),
      deadline(std::move(other.deadline)) {
    other.connection = nullptr;
}

ImportDatabase& ImportDatabase::operator=(ImportDatabase&& other) noexcept {
    if (this != &other) {
        // Closed before the old Deadline is replaced, because this connection's progress handler
        // still points to it.
        if (connection != nullptr) sqlite3_close(connection);
        file = std::move(other.file);
        limits = other.limits;
        connection = other.connection;
        deadline = std::move(other.deadline);
        other.connection = nullptr;
    }
    return *this;
}

// The shared loop behind rows and each. onRow receives a function that appends the current row's
// cells to a vector, so the caller decides whether rows pile up or reuse one buffer. That function
// has to be called before the next step, while SQLite still holds the row.
template <typename OnRow>
void ImportDatabase::run(const std::string& sql, std::vector<std::string>& columns, OnRow&& onRow) {
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        throw ImportFailure(Kind::unsupportedSchema);
    }
    // Owned from here on, so a failure below or an exception from onRow still finalizes the
    // statement and leaves the connection usable.
    std::unique_ptr<sqlite3_stmt, StatementCloser> statement(prepared);

    int width = sqlite3_column_count(prepared);
    columns.reserve(static_cast<std::size_t>(width));
    for (int column = 0; column < width; ++column) {
        const char* name = sqlite3_column_name(prepared, column);
        // Copied because SQLite's name pointers do not outlive the statement, while Rows does.
        columns.emplace_back(name != nullptr ? name : "");
    }

    // Each statement gets the full budget anew. The clock also runs while onRow works, so a slow
    // visitor uses up the statement's time.
    deadline->start();
    std::size_t rowCount = 0;
    for (;;) {
        int step = sqlite3_step(prepared);
        if (step == SQLITE_DONE) return;
        if (step != SQLITE_ROW) {
            // An interrupt counts as a timeout only if the Deadline caused it; one raised through
            // the raw handle ends as incompleteRead.
            if (step == SQLITE_INTERRUPT && deadline->passed) throw ImportFailure(Kind::timeLimitExceeded);
            if (step == SQLITE_TOOBIG) throw ImportFailure(Kind::valueTooLarge);
            if (step == SQLITE_NOMEM) throw ImportFailure(Kind::outOfMemory);
            throw ImportFailure(Kind::incompleteRead);
        }
        // Checked when a further row has arrived, so exactly 2,000,000 rows pass. With each, the
        // visitor has already seen those rows when this throws.
        if (rowCount == maximumStatementRows) throw ImportFailure(Kind::rowLimitExceeded);
        onRow([&](std::vector<Value>& cells) {
            for (int column = 0; column < width; ++column) {
                // The type is asked per value, since SQLite lets the rows of one column hold
                // different types.
                switch (sqlite3_column_type(prepared, column)) {
                case SQLITE_INTEGER:
                    // The cast names the variant's exact type; SQLite's own 64-bit type can be a
                    // different one of the same size, which would make the choice of alternative
                    // ambiguous.
                    cells.emplace_back(std::int64_t(sqlite3_column_int64(prepared, column)));
                    break;
                case SQLITE_FLOAT:
                    cells.emplace_back(sqlite3_column_double(prepared, column));
                    break;
                case SQLITE_TEXT:
                    cells.emplace_back(columnText(prepared, column));
                    break;
                case SQLITE_BLOB: {
                    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(prepared, column));
                    int length = sqlite3_column_bytes(prepared, column);
                    // SQLite returns a null pointer for a zero-length blob, which stays an empty
                    // blob here and does not turn into NULL.
                    cells.emplace_back(data == nullptr ? Bytes() : Bytes(data, data + length));
                    break;
                }
                default:
                    cells.emplace_back(std::monostate());
                    break;
                }
            }
        });
        ++rowCount;
    }
}

ImportDatabase::Rows ImportDatabase::rows(const std::string& sql) {
    Rows result;
    run(sql, result.columns, [&](auto&& read) {
        // Cells are appended row after row, so with 3 columns row 2 starts at cell 6, which is
        // what Rows::operator[] computes.
        read(result.cells);
        ++result.rowCount;
    });
    return result;
}

void ImportDatabase::each(const std::string& sql, const std::function<void(const Row&)>& visit) {
    std::vector<std::string> columns;
    std::vector<Value> cells;
    run(sql, columns, [&](auto&& read) {
        // Clearing keeps the capacity, so later rows reuse the buffer. The Row handed to visit
        // points into it and must not be kept after visit returns.
        cells.clear();
        read(cells);
        visit(Row(columns.data(), columns.size(), cells.data()));
    });
}

} // namespace vellorin
