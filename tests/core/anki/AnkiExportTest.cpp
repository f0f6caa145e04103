// The Anki export end to end: packages written here read back by our
// importer, by SQLite and by libzip; the protobuf writer, the export
// database, the package container and its failures; the plan's Anki fields.
#include "core/anki/AnkiExport.hpp"

#include "core/anki/AnkiImport.hpp"
#include "core/anki/AnkiPackage.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/anki/ExportDatabase.hpp"
#include "core/anki/ExportFailure.hpp"
#include "core/anki/ImportDatabase.hpp"
#include "core/anki/Proto.hpp"
#include "core/anki/ProtoWriter.hpp"
#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "core/media/MediaPack.hpp"
#include "core/media/UserMedia.hpp"
#include "core/store/Store.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/core/base/SyncRecorder.hpp"
#include "tests/core/collection/ReviewLine.hpp"

#include <algorithm>
#include <array>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <csignal>
#include <random>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zstd.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing_support::StoreSandbox;
using Value = ExportDatabase::Value;

// Set at compile time from the shared folder, which may lack the Anki files. The tests that read
// from it check for the file first and skip when it is absent, so a checkout without fixtures
// still passes.
const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";

// --- Protobuf writer -------------------------------------------------------------

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    // Takes int rather than uint8_t so the tests can list hex values directly; each one is cut to
    // its low eight bits.
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Expected bytes are written out by hand, so the writer is held to the protobuf wire format itself
// and not merely to what our own reader accepts.
TEST(ProtoWriter, WritesVarintsFloatsAndCopiesWithoutDroppedFields) {
    ProtoWriter a;
    // 300 is 2 * 128 + 44. The low seven bits go first with the continuation bit set (0x2C | 0x80
    // = 0xAC), then the remaining 2 as 0x02.
    a.varint(300);
    EXPECT_EQ(a.buffer, bytes({0xAC, 0x02}));
    ProtoWriter b;
    // A varint carries seven bits per byte, so 64 set bits need ten bytes: nine full ones and a
    // last one holding a single bit.
    b.varint(UINT64_MAX);
    EXPECT_EQ(b.buffer.size(), 10u);
    ProtoWriter c;
    std::vector<float> one{1.0f};
    // A float list is packed into one length-delimited field. The tag is 2 << 3 | 2 = 0x12, the
    // length is 4, and 1.0f (0x3F800000) follows in little-endian order.
    c.field(2, one);
    EXPECT_EQ(c.buffer, bytes({0x12, 0x04, 0x00, 0x00, 0x80, 0x3F}));

    // Two varint fields, number 1 holding 1 and number 2 holding 2. Copying with {1} as the
    // dropped set must remove both the tag and the value of field 1 and keep the bytes of field 2
    // unchanged.
    auto message = bytes({0x08, 0x01, 0x10, 0x02});
    EXPECT_EQ(ProtoWriter(message, {1}).buffer, bytes({0x10, 0x02}));
    // Field 1 announces five bytes and only one follows. The copy must stop there with a failure
    // instead of reading past the end of the buffer.
    auto cut = bytes({0x0A, 0x05, 0x61});
    // The inner catch looks at the message and then throws again, because EXPECT_THROW can check
    // the type of an exception but not its text.
    EXPECT_THROW(
        {
            try {
                ProtoWriter(cut, {});
            } catch (const ExportFailure& failure) {
                EXPECT_STREQ(failure.what(), "An options preset in the Anki file is cut short.");
                throw;
            }
        },
        ExportFailure);
    // Tag 0x0B is field 1 with wire type 3, a group start. The copier has no length to skip by for
    // that type, so it must refuse the message.
    auto group = bytes({0x0B});
    EXPECT_THROW(ProtoWriter(group, {}), ExportFailure);
}

// --- Export database -------------------------------------------------------------

TEST(ExportDatabase, ValuesRoundTripAndConvert) {
    // The second constructor argument decides whether a missing file may be created: true makes
    // x.db here, while false further down must fail on a file that is not there.
    TemporaryFolder folder;
    ExportDatabase db(folder.path() / "x.db", true);
    EXPECT_TRUE(db.rows("SELECT 1 WHERE 0").empty());
    // One column for each SQLite storage class: integer, real, text, blob and NULL. The
    // comparisons below also check the type, since each is made against a Value built from the
    // matching C++ type.
    auto row = db.rows("SELECT 1, 2.5, 'a', x'0102', NULL").at(0);
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0], Value(int64_t(1)));
    EXPECT_EQ(row[1], Value(2.5));
    EXPECT_EQ(row[2], Value("a"));
    EXPECT_EQ(row[3], Value(Value::Blob{1, 2}));
    EXPECT_TRUE(row[4].isNull());

    // The conversions have fixed rules that differ from SQLite's casts. A whole real keeps its
    // ".0", text with a leading space is not a number and gives 0, a real is cut towards zero
    // (-2.9 gives -2), and text beyond the 64-bit range gives 0 instead of the nearest limit.
    EXPECT_EQ(Value(int64_t(42)).text(), "42");
    EXPECT_EQ(Value(2.0).text(), "2.0");
    EXPECT_EQ(Value().text(), "");
    EXPECT_EQ(Value("+17").integer(), 17);
    EXPECT_EQ(Value(" 17").integer(), 0);
    EXPECT_EQ(Value(-2.9).integer(), -2);
    EXPECT_EQ(Value("99999999999999999999").integer(), 0);
    // The smallest 64-bit value has a magnitude one above the largest, so a parser that reads the
    // digits first and negates afterwards would reject it. The four lines from here pin both
    // limits and the first value past each.
    EXPECT_EQ(Value("-9223372036854775808").integer(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Value("-9223372036854775809").integer(), 0);
    EXPECT_EQ(Value("9223372036854775807").integer(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Value("9223372036854775808").integer(), 0);

    db.script("CREATE TABLE t (a)");
    // Statements are kept by their SQL text. The two identical inserts below may add only one to
    // this count, while the CREATE TABLE before it is already included in the starting number.
    const size_t prepared = db.preparedCount();
    db.run("INSERT INTO t VALUES (?)", {int64_t(7)});
    // Resetting a SQLite statement does not clear its bindings, so a reused statement would insert
    // 7 again here. An empty parameter list must leave the placeholder unbound, which SQLite reads
    // as NULL.
    db.run("INSERT INTO t VALUES (?)", {});
    EXPECT_EQ(db.preparedCount(), prepared + 1);
    auto all = db.rows("SELECT a FROM t ORDER BY rowid");
    EXPECT_EQ(all.at(0).at(0).integer(), 7);
    EXPECT_TRUE(all.at(1).at(0).isNull()); // the second run saw no binding of the first
    // Binding a null pointer as a blob stores NULL in SQLite, and an empty vector may well return
    // a null data pointer. The empty case therefore needs its own handling to stay a blob.
    db.run("INSERT INTO t VALUES (?)", {Value(Value::Blob{})});
    EXPECT_EQ(db.rows("SELECT typeof(a) FROM t WHERE rowid=3").at(0).at(0).text(), "blob"); // empty, not NULL

    // FAIL ends the test if the query returns normally. The expected text is our own sentence
    // followed by SQLite's error in brackets, so only the start is compared.
    try {
        db.rows("SELECT * FROM missing");
        FAIL();
    } catch (const ExportFailure& failure) {
        EXPECT_THAT(failure.what(), ::testing::StartsWith("The Anki file has a shape this export does not know (no such table"));
    }
    try {
        ExportDatabase absent(folder.path() / "absent.db", false);
        FAIL();
    } catch (const ExportFailure& failure) {
        EXPECT_THAT(failure.what(), ::testing::StartsWith("The working copy could not be opened: "));
    }
    // The connection must know Anki's "unicase" collation, or any statement naming it fails. The
    // second comparison tells it apart from byte order, where 'B' (0x42) would sort before 'a'
    // (0x61).
    auto collated = db.rows("SELECT 'Spanish::Verbs' = 'spanish::verbs' COLLATE unicase, 'a' < 'B' COLLATE unicase");
    EXPECT_EQ(collated.at(0).at(0).integer(), 1);
    EXPECT_EQ(collated.at(0).at(1).integer(), 1);
}

// SQLite hands back a connection even from an open that fails: the check and
// the working copy close it, whichever way the file cannot be opened.
TEST(ExportDatabase, AFileThatCannotBeOpenedLeavesNoConnectionOpen) {
    TemporaryFolder folder;
    // A real, sealed database stands behind the link, so the link cases can only fail because of
    // the link and not because the target is missing or malformed.
    const fs::path real = folder.path() / "real.db";
    {
        ExportDatabase db(real, true);
        db.script("CREATE TABLE t (a)");
        db.seal();
    }
    fs::create_symlink(real, folder.path() / "link.db");
    const fs::path absent = folder.path() / "absent.db";
    // The cases are closures so that the same memory measurement can be wrapped around a static
    // check and around a constructor that throws before its object exists. In the second case no
    // destructor runs, so the constructor itself must release the connection.
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const std::vector<Case> cases = {
        {"check of a missing file", [&] { ExportDatabase::check(absent); }},
        {"check through a link", [&] { ExportDatabase::check(folder.path() / "link.db"); }},
        {"working copy of a missing file", [&] { ExportDatabase db(absent, false); }},
        {"working copy through a link", [&] { ExportDatabase db(folder.path() / "link.db", true); }},
    };
    // Starting SQLite takes memory of its own. Done here, it cannot fall between the two readings
    // of the first case and look like a connection left open.
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    for (const Case& c : cases) {
        // Counts the bytes SQLite holds across the whole process at this moment. The reading is
        // repeated for each case, so a leak in one does not make the next one fail as well.
        const sqlite3_int64 before = sqlite3_memory_used();
        EXPECT_THROW(c.open(), ExportFailure) << c.name;
        EXPECT_EQ(sqlite3_memory_used(), before) << c.name;
    }
    // The measure sees a connection left open.
    sqlite3* open = nullptr;
    const sqlite3_int64 before = sqlite3_memory_used();
    // The result is ignored on purpose: the file does not exist and the flags do not allow
    // creating it, so the open fails while `open` still receives a handle. If the count did not
    // rise here, the equal readings above would prove nothing.
    sqlite3_open_v2(absent.c_str(), &open, SQLITE_OPEN_READONLY, nullptr);
    EXPECT_GT(sqlite3_memory_used(), before);
    sqlite3_close_v2(open);
}

// Write-ahead mode is recorded in the database file itself and survives closing. Sealing has to do
// two things, move the rows into the main file and switch the mode back, because only the main
// file goes into a package.
TEST(ExportDatabase, SealFoldsTheWriteAheadLogIntoTheFile) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "wal.db";
    {
        ExportDatabase db(file, true);
        db.script("PRAGMA journal_mode=WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1);");
        db.seal();
    }
    // Either outcome is accepted: no -wal file at all, or an empty one. What may not happen is
    // that content is still waiting in it.
    EXPECT_FALSE(fs::exists(fs::path(file.string() + "-wal")) && fs::file_size(fs::path(file.string() + "-wal")) > 0);
    // Read as any other program reads it: a rollback journal, the row in the file.
    sqlite3* again = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &again, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(again, "SELECT (SELECT journal_mode FROM pragma_journal_mode), a FROM t", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "delete");
    EXPECT_EQ(sqlite3_column_int(statement, 1), 1);
    sqlite3_finalize(statement);
    sqlite3_close(again);
}

// Each kind of damage SQLite's full integrity check finds fails the check,
// whichever part of the file it lies in: a table's rows against its indexes
// (the largest tables, one with an awkward name, entries out of order or
// holding more than their key), the
// rows' constraints, a page's structure, the freelist and a page nothing
// holds. An index holding values other than integers is sound.
TEST(ExportDatabase, TheCheckFailsEveryKindOfDamageTheFullCheckFinds) {
    // Must equal the page_size set in the build script, because the damage below works out file
    // offsets as (page number - 1) * 1024.
    constexpr int pageSize = 1024;
    // A big table, the usual Anki ones, one whose name needs quoting, and
    // pages a dropped table left on the freelist.
    const auto build = [](const fs::path& file) {
        ExportDatabase db(file, true);
        // The page size has to be set before the first table is written; later it would have no
        // effect. The partial index on "odd 'name" covers 15 of 20 rows, and dropping the 40 large
        // junk rows leaves their pages on the freelist, which the last two damages need.
        db.script("PRAGMA page_size=1024; PRAGMA journal_mode=DELETE;"
                  "CREATE TABLE revlog (id integer primary key, cid integer not null, ease integer);"
                  "CREATE INDEX ix_revlog_cid ON revlog (cid);"
                  "CREATE TABLE notes (id integer primary key, csum integer, flds text);"
                  "CREATE INDEX ix_notes_csum ON notes (csum);"
                  "CREATE TABLE \"odd 'name\" (a integer, b integer);"
                  "CREATE INDEX ix_odd ON \"odd 'name\" (a) WHERE a > 5;"
                  "CREATE TABLE tiny (a integer);"
                  "CREATE TABLE pairs (a integer);"
                  "CREATE INDEX ix_pairs ON pairs (a);"
                  "INSERT INTO pairs VALUES (10), (20), (30);"
                  "CREATE TABLE cards (id integer primary key, nid integer, did integer, due integer);"
                  "CREATE INDEX ix_cards_nid ON cards (nid);"
                  "CREATE INDEX ix_cards_sched ON cards (did, due);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
                  " INSERT INTO cards SELECT i, i % 13, i % 3, i % 50 FROM n;"
                  "CREATE TABLE wide (a integer, b integer);"
                  "CREATE INDEX ix_wide ON wide (a, b);"
                  "INSERT INTO wide VALUES (10, 7), (20, 3), (30, 9);"
                  "CREATE TABLE mixed (a integer);"
                  "CREATE INDEX ix_mixed ON mixed (a);"
                  "INSERT INTO mixed VALUES (1), ('two'), (3.5), (NULL);"
                  "CREATE TABLE junk (a blob);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                  " INSERT INTO revlog SELECT i, i % 97, i % 4 FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                  " INSERT INTO notes SELECT i, i % 7, 'note ' || i FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)"
                  " INSERT INTO \"odd 'name\" SELECT i, i % 3 FROM n;"
                  "INSERT INTO tiny VALUES (1), (2);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
                  " INSERT INTO junk SELECT randomblob(900) FROM n;"
                  "DROP TABLE junk;");
        db.seal();
    };
    // Works through a plain SQLite connection, so the damage does not depend on the class under
    // test. An assertion inside a lambda only leaves the lambda; the integrity check in the loop
    // below is what proves that the damage was done.
    const auto edit = [](const fs::path& file, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        // SQLite allocates the error text, so it must go back through sqlite3_free, which accepts
        // the null pointer left by a successful call.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    };
    const auto first = [](const fs::path& file, const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return value;
    };
    // Big-endian bytes written over the file at `offset`.
    const auto poke = [](const fs::path& file, std::uintmax_t offset, std::uint32_t value, int width) {
        // Opened for reading and writing, because opening for output alone would empty the file.
        // SQLite stores its header and page numbers with the high byte first, and the loop writes
        // in that order: value 0x0102 with width 2 gives 01, then 02.
        std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekp(static_cast<std::streamoff>(offset));
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) bytes.put(static_cast<char>((value >> shift) & 0xff));
        ASSERT_TRUE(bytes.good());
    };
    // Changes only the stored definition and leaves the entries as they are, so the two disagree
    // once another connection reads the schema. The SQL lands inside a quoted literal, which is
    // why a quote within `sql` has to be passed doubled, as in "odd ''name".
    const auto reindex = [](const std::string& name, const std::string& sql) {
        return "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='" + sql + "' WHERE name='" + name +
               "'; PRAGMA writable_schema=OFF;";
    };

    struct Case {
        const char* name;
        // Gets the path of its own copy of the sound file, so damages never add up.
        std::function<void(const fs::path&)> damage;
        bool quickCheckSeesIt; // else only a table's check against its indexes does
    };
    // The index cases rewrite a definition and keep the old entries. For example, ix_revlog_cid
    // still holds i % 97 from cid but now claims to hold ease, i % 4. Dropping the WHERE from
    // ix_odd makes it claim 20 rows while it has entries for 15.
    const std::vector<Case> cases = {
        {"the big table's index built from another column",
         [&](const fs::path& f) { edit(f, reindex("ix_revlog_cid", "CREATE INDEX ix_revlog_cid ON revlog (ease)")); },
         false},
        {"the notes' index built from another column",
         [&](const fs::path& f) { edit(f, reindex("ix_notes_csum", "CREATE INDEX ix_notes_csum ON notes (id)")); },
         false},
        {"a table's second index keyed on its columns the other way round",
         [&](const fs::path& f) { edit(f, reindex("ix_cards_sched", "CREATE INDEX ix_cards_sched ON cards (due, did)")); },
         false},
        {"rows missing from the index of a table with a quoted name",
         [&](const fs::path& f) { edit(f, reindex("ix_odd", "CREATE INDEX ix_odd ON \"odd ''name\" (a)")); }, false},
        {"an index said to be unique over repeated entries",
         [&](const fs::path& f) { edit(f, reindex("ix_notes_csum", "CREATE UNIQUE INDEX ix_notes_csum ON notes (csum)")); },
         false},
        // Its entries then hold a value between the key and the rowid.
        {"an index built over more columns than its key",
         [&](const fs::path& f) { edit(f, reindex("ix_wide", "CREATE INDEX ix_wide ON wide (a)")); }, false},
        {"an index's entries out of order",
         [&](const fs::path& f) {
             // The first and last cell pointers of the index's one page swapped.
             const auto root = std::stoull(first(f, "SELECT rootpage FROM sqlite_master WHERE name='ix_pairs'"));
             // A leaf page starts with an 8-byte header, followed by one 2-byte pointer per cell.
             // The formula holds for every page but the first, which begins with the 100-byte file
             // header; an index root is never that page.
             const std::uintmax_t pointers = (root - 1) * pageSize + 8;
             std::ifstream bytes(f, std::ios::binary);
             // The table has three rows, so the index page has three pointers of two bytes.
             // Swapping the outer pair makes the index read 30, 20, 10 while the cells themselves
             // stay intact.
             std::array<unsigned char, 6> cells{};
             bytes.seekg(static_cast<std::streamoff>(pointers));
             bytes.read(reinterpret_cast<char*>(cells.data()), cells.size());
             ASSERT_TRUE(bytes.good());
             // Closed before poke opens the same file for writing.
             bytes.close();
             // The third pointer goes into the first slot, and the next line puts the first
             // pointer into the third, four bytes further on. The middle one stays where it is.
             poke(f, pointers, cells[4] << 8 | cells[5], 2);
             poke(f, pointers + 4, cells[0] << 8 | cells[1], 2);
         },
         false},
        {"a NULL in a column that may not hold one",
         [&](const fs::path& f) {
             // The order matters: the NULL goes in while the column still allows it, and only then
             // does the definition say "not null". The other way round the insert would be
             // refused.
             edit(f, "INSERT INTO tiny VALUES (NULL);" +
                         reindex("tiny", "CREATE TABLE tiny (a integer not null)"));
         },
         true},
        {"a page claiming more cells than it can hold",
         [&](const fs::path& f) {
             const auto root = std::stoull(first(f, "SELECT rootpage FROM sqlite_master WHERE name='tiny'"));
             // Bytes 3 and 4 of a page header hold the number of cells. 65535 cannot fit on a page
             // of 1024 bytes.
             poke(f, (root - 1) * pageSize + 3, 0xffff, 2);
         },
         true},
        {"a freelist counting a page it does not hold",
         [&](const fs::path& f) {
             // Bytes 36 to 39 of the file header hold the number of free pages. One more than the
             // real count makes the header disagree with the list it describes.
             poke(f, 36, static_cast<std::uint32_t>(std::stoul(first(f, "PRAGMA freelist_count")) + 1), 4);
         },
         true},
        {"free pages neither a tree nor the freelist holds",
         [&](const fs::path& f) {
             // Bytes 32 to 35 of the file header name the first page of the freelist. With that
             // and the count both zero the list is empty, so the pages it used to hold belong to
             // nothing.
             poke(f, 32, 0, 4);
             poke(f, 36, 0, 4);
         },
         true},
    };
    TemporaryFolder folder;
    const fs::path sound = folder.path() / "sound.db";
    build(sound);
    // Without free pages the last damage would change nothing, as both header fields would be zero
    // already.
    ASSERT_GT(std::stoi(first(sound, "PRAGMA freelist_count")), 0);
    // The baseline for all the cases. It also shows that the text, real and NULL entries in
    // ix_mixed do not make the check reject a healthy file.
    EXPECT_NO_THROW(ExportDatabase::check(sound));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files are named by position, worked out from the address of the element. That is why the
        // loop must take each case by reference; a copy would have an unrelated address.
        const fs::path file = folder.path() / (std::to_string(&c - cases.data()) + ".db");
        fs::copy_file(sound, file);
        c.damage(file);
        // The damage is what it says: the full check finds it, the quick check only where it should.
        ASSERT_NE(first(file, "PRAGMA integrity_check"), "ok");
        // Keeps the table honest about which half of the check each case exercises. A case marked
        // false would pass unnoticed if the check relied on quick_check alone.
        EXPECT_EQ(first(file, "PRAGMA quick_check") != "ok", c.quickCheckSeesIt);
        try {
            ExportDatabase::check(file);
            // Records the failure and goes on, unlike FAIL, so one missed kind of damage does not
            // hide the others.
            ADD_FAILURE() << "the damaged file passed";
        } catch (const ExportFailure& failure) {
            EXPECT_THAT(failure.what(), ::testing::HasSubstr("integrity check"));
        }
    }
}

// --- Package container -------------------------------------------------------------

struct ZipListing {
    // In archive order and parallel to `stored`. The content map is keyed by name and loses that
    // order, so tests about the sequence of entries read this list.
    std::vector<std::string> names;
    std::vector<bool> stored;
    std::map<std::string, std::string> content;
};

// Reads every entry with libzip itself.
ZipListing listZip(const fs::path& archive) {
    ZipListing listing;
    int error = 0;
    // The consistency flag makes libzip compare the central directory with the local headers and
    // refuse an archive where they disagree, which an ordinary open might overlook.
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(za, nullptr) << "libzip error " << error;
    // The failed open is already recorded; an empty listing lets the caller's comparisons fail in
    // turn without using a null archive.
    if (!za) return listing;
    for (zip_int64_t index = 0; index < zip_get_num_entries(za, 0); ++index) {
        zip_stat_t stat;
        zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &stat);
        listing.names.push_back(stat.name);
        listing.stored.push_back(stat.comp_method == ZIP_CM_STORE);
        // The size is that of the unpacked entry. The read below must return exactly this many
        // bytes, so a short entry is reported.
        std::string bytes(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
        EXPECT_EQ(zip_fread(file, bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
        zip_fclose(file);
        listing.content[stat.name] = bytes;
    }
    zip_close(za);
    return listing;
}

std::string unzstd(const std::string& frame) {
    // The frame has to state its content size, since the output buffer is allocated from it in one
    // go. Every zstd entry of a package read through this helper is therefore also checked for
    // carrying that size.
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
    std::string out(size, '\0');
    EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()), size);
    return out;
}

// Returns the 20 raw bytes, not hex digits, because the media map stores the digest in that form.
std::string sha1(const std::string& bytes) {
    unsigned char out[20];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(out), 20);
}

// The smallest database to pack: one table and one row. It is sealed, so the single file at the
// returned path is complete, and the connection closes on return.
fs::path sealedDatabase(const fs::path& folder) {
    const fs::path file = folder / "collection.anki2";
    ExportDatabase db(file, true);
    db.script("CREATE TABLE col (id integer primary key); INSERT INTO col VALUES (1);");
    db.seal();
    return file;
}

TEST(AnkiPackage, WritesEntriesInOrderWithTheirMediaMap) {
    TemporaryFolder folder;
    const fs::path database = sealedDatabase(folder.path());
    writeFileAtomically(folder.path() / "one.png", "abc");
    writeFileAtomically(folder.path() / "three.mp3", "sound!");
    // The middle file is never written, and the first name has a two-byte letter. Together they
    // test that a missing file takes no number and that name lengths are counted in bytes.
    const std::vector<AnkiExport::MediaFile> media = {{"héllo", folder.path() / "one.png"},
                                                      {"gone.jpg", folder.path() / "missing.jpg"},
                                                      {"three.mp3", folder.path() / "three.mp3"}};
    std::vector<std::int64_t> reported;
    auto packed = AnkiPackage::write(database, media, folder.path() / "out.colpkg", folder.path(),
                                     [&](const std::string&, std::int64_t done, std::int64_t) { reported.push_back(done); });
    // Only files actually packed are counted. The byte total is taken before compression: 3 for
    // "abc" and 6 for "sound!".
    EXPECT_EQ(packed.mediaFiles, 2);
    EXPECT_EQ(packed.mediaBytes, 9);
    EXPECT_EQ(packed.bytes, static_cast<std::int64_t>(fs::file_size(folder.path() / "out.colpkg")));
    // Progress is not reported for a list this short; in the larger test below the first report
    // comes at 50 files.
    EXPECT_EQ(reported, (std::vector<std::int64_t>{}));
    // The package holds the learner's cards and reviews.
    EXPECT_EQ(fs::status(folder.path() / "out.colpkg").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    ZipListing zip = listZip(folder.path() / "out.colpkg");
    // Entries are numbered by what was packed and not by place in the list, so three.mp3, third in
    // the list, is entry "1". The map comes last.
    EXPECT_EQ(zip.names, (std::vector<std::string>{"meta", "collection.anki21b", "0", "1", "media"}));
    // Zip adds no compression of its own; the collection, the media and the map are already zstd
    // frames, as the calls below show by unpacking them.
    for (bool stored : zip.stored) EXPECT_TRUE(stored);
    EXPECT_EQ(zip.content["meta"], std::string("\x08\x03", 2));
    EXPECT_EQ(unzstd(zip.content["collection.anki21b"]), readFile(database));
    EXPECT_EQ(unzstd(zip.content["0"]), "abc");
    EXPECT_EQ(unzstd(zip.content["1"]), "sound!");
    // 0A 20 0A 06 "héllo" 10 03 1A 14 SHA-1: the first entry, byte for byte.
    const std::string map = unzstd(zip.content["media"]);
    // The outer length 0x20 is 32: 2 + 6 for the name, 2 for the size and 2 + 20 for the digest.
    // The accented letter takes two bytes, so the name's length is 6 and not 5.
    const std::string first = std::string("\x0a\x20\x0a\x06", 4) + "héllo" + std::string("\x10\x03\x1a\x14", 4) + sha1("abc");
    EXPECT_EQ(map.substr(0, first.size()), first);
    Proto parsed(map);
    ASSERT_EQ(parsed.fields[1].size(), 2u);
    // The second record of the map must describe the entry called "1". The position in the map is
    // the only link between a number and a file name.
    EXPECT_EQ(Proto(parsed.fields[1][1]).string(1), "three.mp3");
}

// Media packed side by side and a large collection compressed on several
// threads keep the list's order and bytes: entries numbered in list order
// across the batches, files that cannot be read left out where they stand.
TEST(AnkiPackage, ManyMediaFilesAndALargeCollectionPackAsTheListSays) {
    // 4000 rows of 6000 bytes make about 24 MB, above the 20 MiB that the assertion below demands.
    // Each row mixes random bytes with zeros, so part of it compresses well and part hardly at
    // all.
    TemporaryFolder folder;
    const fs::path database = folder.path() / "collection.anki2";
    {
        ExportDatabase db(database, true);
        db.script("CREATE TABLE col (id integer primary key, data blob);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
                  " INSERT INTO col SELECT i, randomblob(2000) || zeroblob(4000) FROM n;");
        db.seal();
    }
    ASSERT_GT(fs::file_size(database), std::uintmax_t(20) << 20);
    std::vector<AnkiExport::MediaFile> media;
    std::vector<std::string> expected; // the contents of the files that can be read, in list order
    // Eight of the 130 files (5, 22, 39 and so on up to 124) are listed but never written, which
    // leaves 122 entries numbered 0 to 121. The gaps are spread out so that they fall at many
    // places in the list.
    for (int index = 0; index < 130; ++index) {
        const std::string name = "file-" + std::to_string(index) + ".bin";
        media.push_back({name, folder.path() / name});
        if (index % 17 == 5) continue; // never written: left out
        // Sizes from 1 byte to 200 kB, so the files finish in another order than listed.
        const std::string bytes(1 + (index * 7919) % 200'000, static_cast<char>('a' + index % 26));
        // Each file repeats one letter chosen by its index, and lengths jump about: 1 byte for
        // index 0, 7920 for index 1, 5895 for index 26. Contents that ended up under the wrong
        // number would therefore differ.
        writeFileAtomically(folder.path() / name, bytes);
        expected.push_back(bytes);
    }
    std::vector<std::int64_t> reported;
    const auto packed = AnkiPackage::write(database, media, folder.path() / "out.colpkg", folder.path(),
                                           [&](const std::string&, std::int64_t done, std::int64_t) { reported.push_back(done); });
    EXPECT_EQ(packed.mediaFiles, static_cast<std::int64_t>(expected.size()));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), 50);
    // The counts may never go backwards, even though the files can finish out of order.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));

    ZipListing zip = listZip(folder.path() / "out.colpkg");
    EXPECT_EQ(unzstd(zip.content["collection.anki21b"]), readFile(database));
    Proto map(unzstd(zip.content["media"]));
    ASSERT_EQ(map.fields[1].size(), expected.size());
    // Runs apart from `index` because missing files take no number: file-4 is entry 4, but file-6
    // is entry 5.
    size_t entry = 0;
    for (int index = 0; index < 130; ++index) {
        if (index % 17 == 5) continue;
        SCOPED_TRACE(index);
        // Const, so the checks below use count and at; they cannot create a missing field just by
        // looking for it.
        const Proto listed(map.fields[1][entry]);
        EXPECT_EQ(listed.string(1), "file-" + std::to_string(index) + ".bin");
        ASSERT_EQ(listed.fields.count(3), 1u);
        EXPECT_EQ(std::string(listed.fields.at(3).at(0).begin(), listed.fields.at(3).at(0).end()), sha1(expected[entry]));
        EXPECT_EQ(unzstd(zip.content[std::to_string(entry)]), expected[entry]);
        ++entry;
    }
    // The three entries beyond the media files are meta, the collection and the media map, 125 in
    // all.
    EXPECT_EQ(zip.names.size(), expected.size() + 3);
}

TEST(AnkiPackage, NoMediaStillWritesAnEmptyMap) {
    TemporaryFolder folder;
    auto packed = AnkiPackage::write(sealedDatabase(folder.path()), {}, folder.path() / "out.apkg", folder.path());
    EXPECT_EQ(packed.mediaFiles, 0);
    ZipListing zip = listZip(folder.path() / "out.apkg");
    // The map entry is present even with no numbered entries before it, and an .apkg destination
    // gets the same meta and collection entries as a .colpkg.
    EXPECT_EQ(zip.names, (std::vector<std::string>{"meta", "collection.anki21b", "media"}));
    EXPECT_EQ(unzstd(zip.content["media"]), "");
}

// Sorted, because directory iteration has no promised order. Tests compare the whole list, so a
// leftover temporary file shows up as an extra name.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AnkiPackage, FailuresLeaveNoPartialFileAndTheOldPackageAsItWas) {
    TemporaryFolder folder;
    const fs::path database = sealedDatabase(folder.path());
    // Packages go into a folder of their own, while the database and the working folder lie
    // outside it. Whatever namesIn finds there beyond the expected packages was left behind by a
    // write.
    const fs::path target = folder.path() / "out";
    fs::create_directories(target);

    // A destination that is a folder.
    const fs::path folderDestination = target / "taken.colpkg";
    fs::create_directories(folderDestination);
    EXPECT_ANY_THROW(AnkiPackage::write(database, {}, folderDestination, folder.path()));
    EXPECT_EQ(namesIn(target), (std::vector<std::string>{"taken.colpkg"}));
    EXPECT_TRUE(fs::is_directory(folderDestination));

    // An existing package is replaced in one step.
    const fs::path existing = target / "old.colpkg";
    writeFileAtomically(existing, "old bytes");
    AnkiPackage::write(database, {}, existing, folder.path());
    EXPECT_NE(readFile(existing), "old bytes");

    // A full disk: the file size limit stops the writer midway.
    std::string noise(2'000'000, '\0');
    // Random bytes hardly compress, so the packed file stays close to 2 MB and is certain to pass
    // the limit of 60,000 bytes. The fixed seed keeps every run the same.
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    writeFileAtomically(folder.path() / "big.bin", noise);
    const std::string before = readFile(existing);
    // The limit is set in a child process, because a lowered hard limit cannot be raised again
    // without privileges and would hit every later test.
    pid_t child = fork();
    if (child == 0) {
        // By default, exceeding the file size limit kills the process with this signal. Ignored,
        // the write returns an error instead, which is the path to be tested.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {60'000, 60'000};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            AnkiPackage::write(database, {{"big.bin", folder.path() / "big.bin"}}, existing, folder.path());
        } catch (...) {
            // The child leaves through _exit, which skips destructors. A normal exit from the test
            // would remove the temporary folder while the parent still needs it. Status 0 means
            // the write failed as expected.
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    // Both conditions are checked on the result, so a child killed by a signal does not count as a
    // proper failure.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write should have failed";
    // Compared inside EXPECT_TRUE so that a mismatch prints the message and not the binary
    // contents of two packages.
    EXPECT_TRUE(readFile(existing) == before) << "the old package changed";
    EXPECT_EQ(namesIn(target), (std::vector<std::string>{"old.colpkg", "taken.colpkg"}));

    // A folder that cannot be written (root ignores permissions, so skip there).
    if (geteuid() != 0) {
        const fs::path locked = folder.path() / "locked";
        fs::create_directories(locked);
        // Reading and entering stay allowed but creating files does not, so the write has to fail
        // when it tries to make its temporary file or the package.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        EXPECT_ANY_THROW(AnkiPackage::write(database, {}, locked / "x.colpkg", folder.path()));
        // Write access is given back before anything else, so the folder can be removed at the end
        // of the test.
        fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_TRUE(namesIn(locked).empty());
    }
}

// Whatever stops the machine, the name holds the old package or the whole new one: the new one
// reaches the disk under its temporary name, every byte of it, before it takes the name.
TEST(AnkiPackage, ThePackageReachesTheDiskBeforeItTakesItsName) {
    TemporaryFolder folder;
    const fs::path database = sealedDatabase(folder.path());
    const fs::path existing = folder.path() / "out" / "old.colpkg";
    fs::create_directories(existing.parent_path());
    writeFileAtomically(existing, "old bytes");
    // Created once the old package is in place, because the lambda reads that file. It lets the
    // recorder note what the final name held, which is compared below.
    testing::SyncRecorder syncs([&] { return readFile(existing); });
    AnkiPackage::write(database, {}, existing, folder.path());
    // The finished bytes are read first, so the search can pick out the one sync at which a file
    // held exactly the whole package. Syncs of partial files or of other files do not match.
    const std::string written = readFile(existing);
    const auto synced = std::find_if(syncs.calls.begin(), syncs.calls.end(),
                                     [&written](const testing::SyncRecorder::Call& call) { return call.held == written; });
    ASSERT_NE(synced, syncs.calls.end()) << "the package never reached the disk whole";
    // At the moment of that sync the final name must still give the old bytes, and the synced path
    // must be another one. Together they prove the order: write, sync, then rename.
    EXPECT_EQ(synced->seen, "old bytes");
    EXPECT_NE(synced->path, existing);
}

// --- Round trips ---------------------------------------------------------------------

Store importInto(StoreSandbox& sandbox, const fs::path& package) {
    // Three steps in a fixed order: the package is prepared, the result is installed in the
    // sandbox's support folder, and only then does a load see it. The store returned holds what a
    // fresh start would read.
    PreparedCollection prepared = AnkiImport::prepare(package, sandbox.support());
    CollectionSetup::install(prepared, sandbox.support());
    return Store::load(*sandbox.sync);
}

// Reads the bytes at once instead of keeping paths, so the result can still be compared after the
// sandbox that held the files is gone. The list comes from the exporter, so it covers what an
// export would pack.
std::map<std::string, std::string> mediaOf(const Store& store) {
    std::map<std::string, std::string> files;
    for (const auto& file : AnkiExport::mediaFiles(store)) files[file.name] = readFile(file.url);
    return files;
}

// The pointers refer into store.cards, so the store must outlive the result and its card list must
// not change meanwhile. Sorting by cid lets two stores be compared index by index, whatever order
// they were loaded in.
std::vector<const BundleCard*> liveSorted(const Store& store) {
    std::vector<const BundleCard*> cards;
    for (const auto& card : store.cards)
        if (!card.deleted) cards.push_back(&card);
    std::sort(cards.begin(), cards.end(), [](auto* a, auto* b) { return a->cid < b->cid; });
    return cards;
}

// The two collections hold the same cards, content, schedule, memory, answer
// counts, decks, presets and media.
void expectSameCollection(const Store& before, const Store& after,
                          const std::map<std::string, std::string>& mediaBefore) {
    // Media is passed as bytes because the first sandbox is usually gone by now. The ASSERT lines
    // leave only this function; the calling test goes on with the failure recorded.
    auto a = liveSorted(before), b = liveSorted(after);
    ASSERT_EQ(a.size(), b.size());
    for (size_t index = 0; index < a.size(); ++index) {
        const BundleCard& x = *a[index];
        const BundleCard& y = *b[index];
        SCOPED_TRACE("card " + std::to_string(x.cid));
        ASSERT_EQ(x.cid, y.cid);
        EXPECT_EQ(x.nid, y.nid);
        EXPECT_EQ(x.home_deck, y.home_deck);
        // A missing ordinal counts as 0, so a card that gained an explicit 0 on the trip is still
        // equal.
        EXPECT_EQ(x.ord.value_or(0), y.ord.value_or(0));
        EXPECT_EQ(x.fields, y.fields);
        EXPECT_EQ(x.notetype, y.notetype);
        EXPECT_EQ(x.suspended, y.suspended);
        // Before the trip, answers given here are counted in appReviews; after it they are part of
        // the imported history. Only the sum can be compared: 2 imported plus 1 here must equal 3
        // imported.
        auto countOf = [](const Store& store, const BundleCard& card) {
            auto here = store.appReviews.find(card.cid);
            return card.reviews + (here == store.appReviews.end() ? 0 : here->second);
        };
        EXPECT_EQ(countOf(before, x), countOf(after, y));
        auto s = before.states.find(x.cid), t = after.states.find(y.cid);
        // Either both sides have a state for the card or neither does. The next line then skips
        // the schedule of cards that have no state or were never answered.
        ASSERT_EQ(s == before.states.end(), t == after.states.end());
        if (s == before.states.end() || countOf(before, x) == 0) continue;
        EXPECT_EQ(s->second.state, t->second.state);
        // Due times of review cards and of learning steps that cross a day are compared by
        // collection day, each against its own creation time. Shorter learning steps must match to
        // the whole second.
        if (s->second.state == fsrs::FSRSState::review || Store::isInterdayLearning(s->second, before.crt))
            EXPECT_EQ(collectionDay(s->second.due, before.crt), collectionDay(t->second.due, after.crt));
        else
            EXPECT_EQ(std::floor(s->second.due), std::floor(t->second.due));
        // The memory values pass through the package in a rounded form, so they are compared
        // within a tolerance, ten times wider for difficulty than for stability.
        EXPECT_NEAR(s->second.stability.value_or(0), t->second.stability.value_or(0), 1e-4);
        EXPECT_NEAR(s->second.difficulty.value_or(0), t->second.difficulty.value_or(0), 1e-3);
    }
    EXPECT_EQ(before.deckNames(), after.deckNames());
    // Every preset from before must be found afterwards; presets that exist only in the second
    // store are not looked at.
    for (const auto& [key, scheduler] : before.ankiSchedulers) {
        SCOPED_TRACE("preset " + key);
        auto found = after.ankiSchedulers.find(key);
        ASSERT_NE(found, after.ankiSchedulers.end());
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(found->second.parameters().size(), scheduler.parameters().size());
        for (size_t i = 0; i < scheduler.parameters().size(); ++i)
            EXPECT_NEAR(found->second.parameters()[i], scheduler.parameters()[i], 1e-6);
        EXPECT_NEAR(found->second.desiredRetention, scheduler.desiredRetention, 1e-6);
    }
    // Compared with EXPECT_TRUE so that a difference prints the two counts instead of the contents
    // of every file.
    EXPECT_TRUE(mediaBefore == mediaOf(after)) << mediaBefore.size() << " media files before, "
                                               << mediaOf(after).size() << " after";
}

// The package's database, unpacked with libzip and zstd, opened with SQLite itself.
struct WrittenDatabase {
    // The folder outlives the connection: the destructor body closes the database first, and only
    // then is this member destroyed.
    TemporaryFolder folder;
    sqlite3* db = nullptr;
    explicit WrittenDatabase(const fs::path& package) {
        ZipListing zip = listZip(package);
        writeFileAtomically(folder.path() / "c.anki2", unzstd(zip.content["collection.anki21b"]));
        EXPECT_EQ(sqlite3_open_v2((folder.path() / "c.anki2").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // The modern schema's indexes name Anki's collation.
        sqlite3_create_collation(db, "unicase", SQLITE_UTF8, nullptr, [](void*, int n, const void* a, int m, const void* b) {
            // SQLite passes lengths with strings that need not end in a NUL, so views are built
            // from pointer and length.
            return compareUnicase(std::string_view(static_cast<const char*>(a), n), std::string_view(static_cast<const char*>(b), m));
        });
    }
    ~WrittenDatabase() { sqlite3_close(db); }
    // Returns the first column of the first row as text, so a count is compared as "28". NULL, no
    // row and a failed statement all give an empty string.
    std::string text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        std::string out;
        if (statement && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return out;
    }
};

struct ExportRoundTrip : ::testing::TestWithParam<const char*> {};

TEST_P(ExportRoundTrip, EveryImportableFixtureComesBackEqualInBothFormats) {
    // One test runs per listed file name. Each does the full circle: import, export in every
    // format, import again into an empty sandbox, then compare.
    const fs::path fixture = fixtures / GetParam();
    if (!fs::exists(fixture)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    TemporaryFolder out;
    // Optional because it is filled inside the block below. The block ends the first sandbox
    // before the packages are imported, so nothing from it can help the second import.
    std::optional<Store> original;
    std::string keptBefore;
    std::map<std::string, std::string> media;
    {
        StoreSandbox sandbox;
        original.emplace(importInto(sandbox, fixture));
        media = mediaOf(*original);
        // The Anki file kept from the import, on which an export is based. It is read before and
        // after, since exporting must work on a copy and leave this one as it was.
        keptBefore = readFile(sandbox.support() / "data" / "source.anki2");
        for (auto format : AnkiExport::allFormats) {
            auto report = AnkiExport::write(out.path() / ("x." + AnkiExport::rawValue(format)), *sandbox.sync,
                                            {format, true});
            // "snapshot" means the kept file served as the base; a collection started here reports
            // "rebuilt" instead.
            EXPECT_EQ(report.source, "snapshot");
            EXPECT_EQ(report.cards, static_cast<int64_t>(liveSorted(*original).size()));
        }
        EXPECT_TRUE(readFile(sandbox.support() / "data" / "source.anki2") == keptBefore) << "the kept file changed";
    }
    for (auto format : AnkiExport::allFormats) {
        SCOPED_TRACE(AnkiExport::rawValue(format));
        const fs::path package = out.path() / ("x." + AnkiExport::rawValue(format));
        {
            // The block closes this connection and removes the unpacked copy before the import
            // begins.
            WrittenDatabase written(package);
            EXPECT_EQ(written.text("PRAGMA integrity_check"), "ok");
            EXPECT_EQ(written.text("PRAGMA journal_mode"), "delete");
        }
        StoreSandbox again;
        Store back = importInto(again, package);
        expectSameCollection(*original, back, media);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExportRoundTrip,
                         ::testing::Values("srs_mixed-legacy-2.apkg", "ankidroid_templates.apkg",
                                           "anki_media.apkg", "anki_diffmodeltemplates-1.apkg",
                                           "srs_empty-latest.apkg", "srs_empty-legacy-2.colpkg"));

using testing_support::review;

// Returns a reference into a static list that the next call replaces, so the result is valid only
// until basic is called again.
const Store::CreatableNotetype& basic(const Store& store) {
    static std::vector<Store::CreatableNotetype> kept;
    kept = store.creatableNotetypes();
    for (const auto& notetype : kept)
        if (notetype.meta.name == "Basic") return notetype;
    // Throwing ends the test that asked, because none of them can go on without this note type.
    throw std::runtime_error("no Basic note type");
}

TEST(AnkiExport, ACollectionBornHereIsBuiltFromNothingInTheLegacySchema) {
    TemporaryFolder out;
    std::optional<Store> before;
    std::map<std::string, std::string> media;
    // Taken once, so that all times below are fixed offsets from the same moment and an override
    // can name the exact time of the answer it replaces.
    const double now = Authoring::nowSeconds();
    {
        StoreSandbox sandbox;
        CollectionSetup::startEmpty(sandbox.support());
        Store store = Store::load(*sandbox.sync);
        const auto& type = basic(store);
        auto taken = store.takenIDs();
        auto lines = Authoring::create("Langues::Espagnol", type.id, type.meta, {{"Front", "<b>hola</b>&nbsp;!"}, {"Back", "bonjour"}},
                                       taken, now - 3000);
        // The first note is not in the store yet, so its two ids are handed over as taken;
        // otherwise the second note might be given the same ones.
        auto more = Authoring::create("Langues", type.id, type.meta, {{"Front", "jamais vue"}, {"Back", "non"}},
                                      Authoring::TakenIDs{lines[0].card_id.value(), lines[0].note_id.value()}, now - 2999);
        ContentStore::append(lines, sandbox.sync->config.contentURL);
        ContentStore::append(more, sandbox.sync->config.contentURL);
        const int64_t card = lines[0].card_id.value();
        // Of the nine lines from here, three answers remain: 3, then 1, then 4, which replaces the
        // 3 given at now - 900. Grade 0 with an override withdraws an answer altogether. Card
        // 424242 leaves one orphan, and 424243 leaves none because its only answer is withdrawn.
        sandbox.appendReview(review().card(card).grade(3).at(now - 2000));
        sandbox.appendReview(review().card(card).grade(1).at(now - 1000));
        sandbox.appendReview(review().card(card).grade(3).at(now - 900));
        sandbox.appendReview(review().card(card).grade(4).at(now - 800).overrides(now - 900)); // corrects the one before
        sandbox.appendReview(review().card(424242).grade(3).at(now - 700));           // a card that does not exist
        sandbox.appendReview(review().card(card).grade(2).at(now - 650));             // undone on screen: no answer at all
        sandbox.appendReview(review().card(card).grade(0).at(now - 640).overrides(now - 650));
        sandbox.appendReview(review().card(424243).grade(3).at(now - 630));           // nor an orphan once undone
        sandbox.appendReview(review().card(424243).grade(0).at(now - 620).overrides(now - 630));
        // Loaded again, since the earlier store was read before the notes and answers were added.
        before.emplace(Store::load(*sandbox.sync));
        media = mediaOf(*before);
        // The false leaves media out, and the last argument names a file in which the export
        // writes what it expects the package to contain.
        auto report = AnkiExport::write(out.path() / "born.colpkg", *sandbox.sync, {AnkiExport::Format::colpkg, false},
                                        out.path() / "expect.json");
        EXPECT_EQ(report.source, "rebuilt");
        EXPECT_EQ(report.cards, 2);
        EXPECT_EQ(report.notes, 2);
        EXPECT_EQ(report.veruduva_reviews, 3);
        EXPECT_EQ(report.orphan_reviews, 1);
        EXPECT_EQ(report.decks, 3); // Default, Langues, Langues::Espagnol
        ASSERT_EQ(report.remarks.size(), 2u);
        // The order of the remarks is fixed: the one about media first, then the one about answers
        // without a card.
        EXPECT_THAT(report.remarks[0], ::testing::StartsWith("Pictures and sounds were left out."));
        EXPECT_THAT(report.remarks[1], ::testing::StartsWith("1 answers belong to cards"));
        auto expectations = nlohmann::json::parse(readFile(out.path() / "expect.json"));
        EXPECT_EQ(expectations["cards"].size(), 2u);
        EXPECT_EQ(expectations["reviews"].size(), 3u);
    }
    WrittenDatabase written(out.path() / "born.colpkg");
    EXPECT_EQ(written.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(written.text("SELECT ver FROM col"), "11");
    EXPECT_EQ(written.text("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' ORDER BY name)"),
              "cards,col,graves,notes,revlog");
    EXPECT_EQ(written.text("SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'ix_%'"), "7");
    // The sort field holds plain text: the bold tags are gone and the entity is no longer spelled
    // out.
    EXPECT_EQ(written.text("SELECT sfld FROM notes ORDER BY id LIMIT 1"), "hola !");
    // The inner query sorts by id, which is the time of the answer, because group_concat follows
    // the order in which rows reach it. The corrected answer appears as 4 and the withdrawn ones
    // not at all.
    EXPECT_EQ(written.text("SELECT group_concat(ease) FROM (SELECT ease FROM revlog ORDER BY id)"), "3,1,4");
    EXPECT_EQ(written.text("SELECT due FROM cards WHERE type=0"), "1");

    StoreSandbox again;
    Store back = importInto(again, out.path() / "born.colpkg");
    // The media comparison holds although media was left out, since no file was attached to this
    // collection.
    expectSameCollection(*before, back, media);
}

// The package imported where the exporting device's log is read too (a
// shared folder): its answers, two of them given in one millisecond, are in
// the imported schedule and are not answered again, in both formats.
TEST(AnkiExport, AnImportBesideTheExportersLogAnswersNothingTwice) {
    const fs::path fixture = fixtures / "srs_mixed-legacy-2.apkg";
    if (!fs::exists(fixture)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    TemporaryFolder out;
    std::optional<Store> before;
    std::map<std::string, std::string> media;
    std::string exporterLog;
    {
        StoreSandbox sandbox;
        const Store imported = importInto(sandbox, fixture);
        const auto live = liveSorted(imported);
        ASSERT_GE(live.size(), 2u);
        // Rounded down to a whole second so that the fractions added below fall where intended:
        // .2501 and .2503 both lie in millisecond 250. Anki uses the millisecond as the id of an
        // answer, so the two compete for one id and neither may be lost.
        const double second = std::floor(Authoring::nowSeconds()) - 600;
        sandbox.appendReview(review().card(live[0]->cid).grade(3).at(second + 0.2501));
        sandbox.appendReview(review().card(live[1]->cid).grade(3).at(second + 0.2503)); // the same millisecond
        sandbox.appendReview(review().card(live[0]->cid).grade(1).at(second + 300));
        before.emplace(Store::load(*sandbox.sync));
        media = mediaOf(*before);
        for (auto format : AnkiExport::allFormats)
            AnkiExport::write(out.path() / ("x." + AnkiExport::rawValue(format)), *sandbox.sync, {format, true});
        // Read while the sandbox still exists; it is placed beside each import as the log of
        // another device.
        exporterLog = readFile(sandbox.sync->config.localLogURL);
    }
    for (auto format : AnkiExport::allFormats) {
        SCOPED_TRACE(AnkiExport::rawValue(format));
        StoreSandbox again;
        importInto(again, out.path() / ("x." + AnkiExport::rawValue(format)));
        // The log is added after the import and before the final load, so that load meets the same
        // answers twice: once in the imported history and once as lines of a log. Counting both
        // would raise the number of answers compared at the end.
        fs::create_directories(again.shared() / "devices");
        writeFileAtomically(again.shared() / "devices" / "EXPORTER.jsonl", exporterLog);
        expectSameCollection(*before, Store::load(*again.sync), media);
    }
}

// A picture attached here travels in the package under its own name and is
// found again where the receiving collection looks for attached files; a
// different file already holding that name there is kept beside it.
TEST(AnkiExport, APictureAttachedHereIsFoundAfterTheTrip) {
    TemporaryFolder out;
    const std::string picture = "GIF89a red";
    // Attaching asks for the shared folder through this function; an empty result means there is
    // none, so the file stays in the local media folder.
    const UserMedia::SharedRoot noSharedFolder = [] { return std::optional<fs::path>(); };
    std::string name;
    int64_t card = 0;
    {
        StoreSandbox sandbox;
        CollectionSetup::startEmpty(sandbox.support());
        Store store = Store::load(*sandbox.sync);
        // The name is chosen by attach and returned, so the field below must be built from that
        // result and not from a name made up here.
        name = UserMedia::attach(picture, "gif", store.userMediaDir(), 1700000000, noSharedFolder);
        const auto& type = basic(store);
        auto lines = Authoring::create("Géo", type.id, type.meta, {{"Front", "Japon"}, {"Back", UserMedia::tag(name)}},
                                       store.takenIDs(), Authoring::nowSeconds());
        card = lines[0].card_id.value();
        ContentStore::append(lines, sandbox.sync->config.contentURL);
        const auto report = AnkiExport::write(out.path() / "attached.colpkg", *sandbox.sync,
                                              {AnkiExport::Format::colpkg, true});
        EXPECT_EQ(report.media_files, 1);
    }
    const struct {
        const char* receiver;
        std::optional<std::string> alreadyThere;
    } cases[] = {{"a new home", std::nullopt}, {"the same file already there", picture}, {"another file of that name", "other"}};
    for (const auto& [receiver, alreadyThere] : cases) {
        SCOPED_TRACE(receiver);
        StoreSandbox again;
        // Worked out from the receiver's support folder, so a file can be put in place before the
        // import has created anything there.
        const fs::path userMedia = UserMedia::localDirectory(again.support() / "data" / "media");
        if (alreadyThere) {
            fs::create_directories(userMedia);
            writeFileAtomically(userMedia / name, *alreadyThere);
        }
        Store back = importInto(again, out.path() / "attached.colpkg");
        ASSERT_TRUE(back.cardsByID.contains(card));
        const auto shown = MediaPack::scan(back.cards[back.cardsByID.at(card)].fields.at("Back"));
        ASSERT_EQ(shown.size(), 1u);
        // The name may change only when a different file already holds it. An empty optional also
        // differs from "other", so the first two cases expect the same name and the third a new
        // one, used in the field as well.
        EXPECT_EQ(shown[0] == name, alreadyThere != "other") << shown[0];
        const auto file = back.mediaURL(shown[0]);
        ASSERT_TRUE(file && fs::exists(*file)) << shown[0];
        EXPECT_EQ(readFile(*file), picture);
        // A file that was there before the import must keep its own bytes, whether or not they
        // equal the picture.
        if (alreadyThere) EXPECT_EQ(readFile(userMedia / name), *alreadyThere);
        EXPECT_FALSE(fs::exists(back.mediaDir / name)) << "kept once, where it is looked for";
    }
}

// A package whose name is as long as the folder allows is written under a
// temporary name that fits too, a killed export's working folder goes, and
// media names that differ only in case go in once.
// Lines another writer put in the log, holding the characters a field cannot:
// "<US>" and "<NUL>" in `lines` become U+001F and NUL in the file.
void appendHolding(const StoreSandbox& sandbox, const std::vector<ContentRecord>& lines) {
    // The marks pass through authoring and encoding as ordinary text and turn into JSON escapes
    // only in the finished line, so the control characters first appear when the log is parsed.
    // The search can start over each time, as no escape contains a mark.
    for (const ContentRecord& line : lines) {
        std::string text = encodeJsonLine(line);
        for (const auto& [mark, escape] : {std::pair{"<US>", "\\u001f"}, std::pair{"<NUL>", "\\u0000"}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, std::string_view(mark).size(), escape);
        sandbox.appendContent(text);
    }
}

// A field holding the separator of Anki's fields (or a NUL) goes out as a
// space, in a package built from nothing and in one laid over the kept file:
// the notes keep their field count and the package reads back.
TEST(AnkiExport, ControlCharactersAlreadyInAFieldNeverChangeItsNotesFieldCount) {
    const fs::path fixture = fixtures / "srs_mixed-legacy-2.apkg";
    // The same text goes through both ways of making a package. Over the kept file, a card that
    // came from Anki is edited too, so an existing note row is covered as well as a new one.
    for (const bool overKeptFile : {false, true}) {
        SCOPED_TRACE(overKeptFile ? "over the kept file" : "built from nothing");
        if (overKeptFile && !fs::exists(fixture)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
        TemporaryFolder out;
        int64_t made = 0, edited = 0;
        {
            StoreSandbox sandbox;
            std::optional<Store> store;
            if (overKeptFile) {
                store.emplace(importInto(sandbox, fixture));
            } else {
                CollectionSetup::startEmpty(sandbox.support());
                store.emplace(Store::load(*sandbox.sync));
            }
            const auto& type = basic(*store);
            auto lines = Authoring::create("Langues", type.id, type.meta, {{"Front", "un<US>deux"}, {"Back", "trois<NUL>"}},
                                           store->takenIDs(), Authoring::nowSeconds() - 100);
            made = lines[0].card_id.value();
            if (overKeptFile) {
                const BundleCard& first = *liveSorted(*store)[0];
                edited = first.cid;
                FieldMap fields = first.fields;
                // Changes whichever field comes first in the map, which makes the test independent
                // of the fixture's field names. The last check reads the same position.
                fields.begin()->second = "quatre<US>cinq";
                const auto meta = store->notetypeFor(first);
                auto edit = Authoring::update(first, store->siblings(first), fields, first.home_deck,
                                              meta ? &*meta : nullptr, store->takenIDs(), Authoring::nowSeconds() - 50);
                lines.insert(lines.end(), edit.begin(), edit.end());
            }
            appendHolding(sandbox, lines);
            // The store reads them as the log's writer writes them.
            ASSERT_EQ(Store::load(*sandbox.sync).card(made)->fields.at("Front"), "un deux");
            AnkiExport::write(out.path() / "x.colpkg", *sandbox.sync, {AnkiExport::Format::colpkg, overKeptFile});
        }
        StoreSandbox again;
        Store back = importInto(again, out.path() / "x.colpkg");
        ASSERT_TRUE(back.card(made));
        // The whole map is compared. If the separator had survived, "deux" would have moved into
        // the second field.
        EXPECT_EQ(back.card(made)->fields, (FieldMap{{"Front", "un deux"}, {"Back", "trois "}}));
        if (overKeptFile) EXPECT_EQ(back.card(edited)->fields.begin()->second, "quatre cinq");
    }
}

TEST(AnkiExport, ALongNameFitsAndAKilledExportsFolderGoes) {
    TemporaryFolder out, temporary;
    // Stands in for what an export that was killed midway leaves behind: a folder with the
    // exporter's name prefix and a database copy in it.
    const fs::path killed = temporary.path() / "veruduva-export-KILLED";
    fs::create_directories(killed);
    writeFileAtomically(killed / "collection.anki2", "a whole copy");
    // Created before TMPDIR is changed, so the sandbox does not live in the folder that must be
    // empty at the end.
    StoreSandbox sandbox;
    // Points TMPDIR at the test's own folder and puts the old state back when the test ends, even
    // after a failed assertion. A variable that was not set before is removed again and not left
    // empty.
    struct TemporaryParent {
        std::optional<std::string> before;
        explicit TemporaryParent(const fs::path& folder) {
            if (const char* given = std::getenv("TMPDIR")) before = given;
            ::setenv("TMPDIR", folder.c_str(), 1);
        }
        ~TemporaryParent() { before ? ::setenv("TMPDIR", before->c_str(), 1) : ::unsetenv("TMPDIR"); }
    } parent(temporary.path());
    CollectionSetup::startEmpty(sandbox.support());
    const fs::path media = Store::load(*sandbox.sync).userMediaDir();
    fs::create_directories(media);
    writeFileAtomically(media / "Chat.jpg", "one");
    writeFileAtomically(media / "chat.jpg", "two"); // Anki's media folder cannot hold both
    // 248 letters plus the 7 characters of ".colpkg" make 255, the longest file name common file
    // systems take. A temporary name made by adding to this one would be too long.
    const fs::path destination = out.path() / (std::string(248, 'n') + ".colpkg");
    const auto report = AnkiExport::write(destination, *sandbox.sync, {AnkiExport::Format::colpkg, true});
    EXPECT_EQ(report.media_files, 1);
    EXPECT_TRUE(fs::is_regular_file(destination));
    EXPECT_EQ(namesIn(out.path()).size(), 1u);
    EXPECT_FALSE(fs::exists(killed));
    // Covers both folders: the one left by the killed export and the one this export used itself.
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(AnkiExport, WorkDoneHereIsLaidOverTheKeptAnkiFile) {
    const fs::path fixture = fixtures / "srs_mixed-legacy-2.apkg";
    if (!fs::exists(fixture)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    TemporaryFolder out;
    std::optional<Store> before;
    const double now = Authoring::nowSeconds();
    int64_t answered = 0, removed = 0, written = 0;
    std::map<std::string, std::string> media;
    {
        StoreSandbox sandbox;
        Store store = importInto(sandbox, fixture);
        // The first two cards by id get different treatment: one is answered and the other is
        // deleted.
        auto live = liveSorted(store);
        answered = live[0]->cid;
        removed = live[1]->cid;
        const auto& type = basic(store);
        auto lines = Authoring::create("Test - Mixed Types::Fait ici", type.id, type.meta,
                                       {{"Front", "écrite ici"}, {"Back", "oui"}}, store.takenIDs(), now - 500);
        written = lines[0].card_id.value();
        // A deletion is a line in the content log like any other. The card itself stays in the
        // imported file, and the export has to leave it out.
        ContentRecord gone;
        gone.ts = now - 400;
        gone.iso = ContentRecord::isoText(gone.ts);
        gone.kind = "card";
        gone.card_id = removed;
        gone.op = "delete";
        lines.push_back(gone);
        ContentStore::append(lines, sandbox.sync->config.contentURL);
        sandbox.appendReview(review().card(answered).grade(1).at(now - 300));
        sandbox.appendReview(review().card(written).grade(3).at(now - 200));
        before.emplace(Store::load(*sandbox.sync));
        media = mediaOf(*before);
        auto report = AnkiExport::write(out.path() / "worked.colpkg", *sandbox.sync, {AnkiExport::Format::colpkg, true});
        EXPECT_EQ(report.source, "snapshot");
        // The file's 26 answers and the 2 given here must add up to the 28 rows counted below.
        EXPECT_EQ(report.anki_reviews, 26);
        EXPECT_EQ(report.veruduva_reviews, 2);
        // Counts the card that came from Anki and was answered here. The new card was answered as
        // well but is counted as created. One card added and one removed leave the total as it was
        // in the fixture.
        EXPECT_EQ(report.rescheduled, 1);
        EXPECT_EQ(report.created_cards, 1);
        EXPECT_EQ(report.removed_cards, 1);
        EXPECT_EQ(report.new_decks, 1);
        EXPECT_EQ(report.cards, 13);
    }
    {
        WrittenDatabase db(out.path() / "worked.colpkg");
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.text("SELECT count(*) FROM revlog"), "28");
        // The Again on a review card: one more answer and one lapse over the file's own.
        EXPECT_EQ(db.text("SELECT reps || ',' || lapses FROM cards WHERE id=" + std::to_string(answered)), "3,1");
        // The two rows from the file and the new one, in step with the 3 repetitions on the card.
        EXPECT_EQ(db.text("SELECT count(*) FROM revlog WHERE cid=" + std::to_string(answered)), "3");
        EXPECT_EQ(db.text("SELECT count(*) FROM cards WHERE id=" + std::to_string(removed)), "0");
    }
    StoreSandbox again;
    Store back = importInto(again, out.path() / "worked.colpkg");
    EXPECT_TRUE(back.cardsByID.contains(written));
    EXPECT_FALSE(back.cardsByID.contains(removed));
    expectSameCollection(*before, back, media);
}

// With FSRS off in the Anki file, a card answered here on two days less than
// 24 hours apart comes back from the trip with the memory its replay gave it.
TEST(AnkiExport, ATripKeepsTheMemoryOfCardsAnsweredHere) {
    const fs::path fixture = fixtures / "srs_mixed-legacy-2.apkg";
    if (!fs::exists(fixture)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    TemporaryFolder out;
    std::optional<Store> before;
    std::map<std::string, std::string> media;
    {
        StoreSandbox sandbox;
        Store store = importInto(sandbox, fixture);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((sandbox.support() / "data" / "source.anki2").c_str(), &db), SQLITE_OK);
        // Changes the setting in the kept file itself, since that is the file the export starts
        // from. The connection is closed before the export reads it.
        ASSERT_EQ(sqlite3_exec(db, "UPDATE col SET conf = json_set(conf, '$.fsrs', json('false'))", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        // The start of the collection day two days back. The answers are given an hour before and
        // an hour after it: two hours apart by the clock, yet on two different days. Counting
        // whole days of 24 hours would see no day between them and give another memory.
        const double boundary =
            startOfCollectionDay(collectionDay(Authoring::nowSeconds(), store.crt) - 2, store.crt);
        const auto& type = basic(store);
        // Dated two hours before the boundary, so the card exists before its first answer.
        auto lines = Authoring::create("Test - Mixed Types", type.id, type.meta, {{"Front", "deux jours"}, {"Back", "oui"}},
                                       store.takenIDs(), boundary - 7200);
        ContentStore::append(lines, sandbox.sync->config.contentURL);
        const int64_t card = lines[0].card_id.value();
        sandbox.appendReview(review().card(card).grade(3).at(boundary - 3600));
        sandbox.appendReview(review().card(card).grade(3).at(boundary + 3600));
        before.emplace(Store::load(*sandbox.sync));
        media = mediaOf(*before);
        AnkiExport::write(out.path() / "trip.colpkg", *sandbox.sync, {AnkiExport::Format::colpkg, true});
    }
    StoreSandbox again;
    Store back = importInto(again, out.path() / "trip.colpkg");
    expectSameCollection(*before, back, media);
}

// A new card sitting in a filtered deck keeps, once answered here, the place
// it had among the new cards, not the filter's order.
TEST(AnkiExport, ANewCardAnsweredFromAFilteredDeckRemembersItsOwnPosition) {
    const fs::path fixture = fixtures / "ankidroid_templates.apkg";
    if (!fs::exists(fixture)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    constexpr int64_t filtered = 1370748924470; // due -99996 in the filter, odue 6992
    TemporaryFolder out;
    {
        StoreSandbox sandbox;
        importInto(sandbox, fixture);
        // One answer is enough to take the card out of the filter, which forces the export to
        // choose between its two positions.
        sandbox.appendReview(review().card(filtered).grade(3).at(Authoring::nowSeconds() - 60));
        AnkiExport::write(out.path() / "filtered.colpkg", *sandbox.sync, {AnkiExport::Format::colpkg, true});
    }
    WrittenDatabase db(out.path() / "filtered.colpkg");
    const std::string where = " FROM cards WHERE id=" + std::to_string(filtered);
    // A new card's position would otherwise be lost, because its due field changes meaning once it
    // is answered. The value must be the 6992 from odue and not the filter's -99996.
    EXPECT_EQ(db.text("SELECT json_extract(data, '$.pos')" + where), "6992");
    // Both zero is how Anki marks a card that is not in a filtered deck.
    EXPECT_EQ(db.text("SELECT odid || ',' || odue" + where), "0,0");
}

TEST(AnkiExport, RowsOnlyInTheKeptFilesWriteAheadLogGoOut) {
    const fs::path fixture = fixtures / "srs_mixed-legacy-2.apkg";
    if (!fs::exists(fixture)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    TemporaryFolder out, aside;
    StoreSandbox sandbox;
    importInto(sandbox, fixture);
    const fs::path kept = sandbox.support() / "data" / "source.anki2";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(kept.c_str(), &db), SQLITE_OK);
    // Automatic checkpoints are off, so the added row stays in the log. It copies the earliest
    // answer with the id raised by one, because the id must be unique.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "INSERT INTO revlog SELECT id + 1, cid, usn, ease, ivl, lastIvl, factor, time, type "
                           "FROM revlog ORDER BY id LIMIT 1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Copied while open, the file lacks the row and its log holds it; closing would fold the log in.
    fs::copy_file(kept, aside.path() / "main");
    // Taken together with the main file while the connection is open. After the close, both copies
    // go back over the originals and recreate the state of a file whose last rows exist only in
    // the log.
    fs::copy_file(fs::path(kept.string() + "-wal"), aside.path() / "wal");
    sqlite3_close(db);
    fs::copy_file(aside.path() / "main", kept, fs::copy_options::overwrite_existing);
    fs::copy_file(aside.path() / "wal", fs::path(kept.string() + "-wal"), fs::copy_options::overwrite_existing);
    AnkiExport::write(out.path() / "wal.colpkg", *sandbox.sync, {AnkiExport::Format::colpkg, false});
    WrittenDatabase written(out.path() / "wal.colpkg");
    // The file's 26 answers plus the one held only in the log. Copying the main file alone would
    // give 26.
    EXPECT_EQ(written.text("SELECT count(*) FROM revlog"), "27");
}

// The check runs beside the packing: a file that fails it still fails the
// export, leaves nothing and outranks a failure of the packing itself.
TEST(AnkiExport, AFileThatFailsTheIntegrityCheckIsNeverWritten) {
    const fs::path fixture = fixtures / "srs_mixed-legacy-2.apkg";
    if (!fs::exists(fixture)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    StoreSandbox sandbox;
    // One sandbox serves all three cases, as the export does not change the kept file.
    importInto(sandbox, fixture);
    // An index whose definition no longer matches its entries: SQLite reads
    // the file without complaint, only the integrity check sees it.
    const fs::path kept = sandbox.support() / "data" / "source.anki2";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(kept.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE INDEX ix_revlog_cid "
                           "ON revlog (ease)' WHERE name='ix_revlog_cid'; PRAGMA writable_schema=OFF;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // The two flags choose what already stands at the destination, and so what must still be there
    // afterwards.
    struct Case {
        const char* name;
        bool existing;    // an older package already there, which must stay as it was
        bool folderThere; // the destination is a folder, so the packing fails too
    };
    for (const Case& c : {Case{"fresh", false, false}, Case{"over an older package", true, false},
                          Case{"packing fails too", false, true}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder out;
        const fs::path destination = out.path() / "checked.colpkg";
        if (c.existing) writeFileAtomically(destination, "older package");
        if (c.folderThere) fs::create_directories(destination);
        try {
            // In the third case two things go wrong at once. The message caught below must still
            // be the one about the integrity check, since the state of the file matters more to
            // the user than the destination.
            AnkiExport::write(destination, *sandbox.sync, {AnkiExport::Format::colpkg, false});
            ADD_FAILURE() << "the export was reported written";
        } catch (const ExportFailure& failure) {
            EXPECT_THAT(failure.what(), ::testing::HasSubstr("integrity check"));
        }
        // The folder must contain exactly what it held before: the one name if something was
        // there, otherwise nothing, not even a temporary file.
        const bool held = c.existing || c.folderThere;
        EXPECT_EQ(namesIn(out.path()), held ? std::vector<std::string>{"checked.colpkg"} : std::vector<std::string>{});
        if (c.existing) EXPECT_EQ(readFile(destination), "older package");
        if (c.folderThere) EXPECT_TRUE(fs::is_directory(destination));
    }
}

TEST(AnkiExport, AnImportedCollectionWithoutItsKeptFileRefusesAndLeavesNothing) {
    const fs::path fixture = fixtures / "anki_media.apkg";
    if (!fs::exists(fixture)) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    TemporaryFolder out;
    StoreSandbox sandbox;
    importInto(sandbox, fixture);
    // Leaves a collection that knows it came from Anki but no longer has the file. Rebuilding from
    // nothing would lose what only that file holds, so the export refuses.
    fs::remove(sandbox.support() / "data" / "source.anki2");
    // The reason is a translated text, so the language is fixed while it is compared. The setting
    // applies to the whole process and must be cleared again for the tests that follow.
    TeacherLanguage::setOverride(TeacherLanguage::en);
    EXPECT_FALSE(AnkiExport::readiness().ready);
    EXPECT_THAT(AnkiExport::readiness().reason.value_or(""), ::testing::StartsWith("The original Anki file lives"));
    TeacherLanguage::setOverride(std::nullopt);
    // Asking for readiness is optional, so write has to refuse by itself as well, and before it
    // creates anything at the destination.
    try {
        AnkiExport::write(out.path() / "x.colpkg", *sandbox.sync, {});
        FAIL();
    } catch (const ExportFailure& failure) {
        EXPECT_THAT(failure.what(), ::testing::StartsWith("This device does not hold the original Anki file"));
    }
    EXPECT_TRUE(namesIn(out.path()).empty());
}

// The pane asks without waiting: the card list is read once per version of the bundle.
TEST(AnkiExport, ReadinessReadsTheBundleOncePerVersion) {
    StoreSandbox sandbox;
    // A bundle with a card but no kept Anki file beside it, which is the state that cannot be
    // exported.
    sandbox.writeBundle(nlohmann::json{{"cards", nlohmann::json::array({{{"cid", 1}}})}});
    EXPECT_FALSE(AnkiExport::knownReadiness()) << "an unread bundle needs a read";
    // This call reads the bundle and remembers the answer for its version; knownReadiness only
    // hands out what is remembered. An empty result there means "not known yet", which is
    // different from a known answer of "not ready".
    EXPECT_FALSE(AnkiExport::readiness().ready);
    const std::optional<AnkiExport::Readiness> known = AnkiExport::knownReadiness();
    ASSERT_TRUE(known);
    EXPECT_FALSE(known->ready);
    // A collection made here instead: the new file is read again, not answered from the old one.
    sandbox.writeBundle(nlohmann::json{{"cards", nlohmann::json::array()}, {"source", "made here"}});
    // Replacing the bundle must make the remembered answer invalid, otherwise the pane would go on
    // showing the refusal of the old collection.
    EXPECT_FALSE(AnkiExport::knownReadiness());
    EXPECT_TRUE(AnkiExport::readiness().ready);
    EXPECT_TRUE(AnkiExport::knownReadiness().value_or(AnkiExport::Readiness{}).ready);
}

TEST(AnkiExportReport, SummaryAndJsonKeys) {
    AnkiExport::Report report;
    // A guard on the size of the JSON: adding or removing a key has to be a deliberate change here
    // too.
    EXPECT_EQ(report.toJson().size(), 20u);
    report.cards = 10;
    report.veruduva_reviews = 4;
    report.bytes = 12'300'000;
    TeacherLanguage::setOverride(TeacherLanguage::en);
    // Megabytes are decimal, so 12,300,000 bytes read as 12.3 MB. With no answers from Anki, the
    // part about answers done here is left out, and so is the count of media files.
    EXPECT_EQ(report.summary(), "10 cards, 4 reviews — 12.3 MB.");
    report.anki_reviews = 100;
    report.veruduva_reviews = 5;
    report.media_files = 3;
    // The total joins both sources, 100 + 5 = 105, and the bracket tells how many of them were
    // given here.
    EXPECT_EQ(report.summary(), "10 cards, 105 reviews (5 of them done here), 3 pictures and sounds — 12.3 MB.");
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    // French changes the number format as well as the words: a decimal comma, and Mo for the unit.
    EXPECT_EQ(report.summary(), "10 cartes, 105 révisions (dont 5 faites ici), 3 images et sons — 12,3 Mo.");
    EXPECT_EQ(AnkiExport::Copy::label(AnkiExport::Format::apkg), "À fusionner (.apkg)");
    TeacherLanguage::setOverride(std::nullopt);
}

} // namespace
} // namespace vellorin
