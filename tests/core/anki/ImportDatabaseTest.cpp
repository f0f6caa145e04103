// The read-only import connection: opening, value mapping, the row limit,
// "unicase", JSON columns, damaged files, and real Anki databases.
#include "core/anki/ImportDatabase.hpp"

#include "core/anki/ImportFailure.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "tests/core/anki/PackageBuilder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using Kind = ImportFailure::Kind;

// Builds small databases with plain SQLite, opens them through ImportDatabase and checks the rows,
// or the exact kind and text of the ImportFailure. makeDatabase() closes its own connection before
// the import connection opens the file, and expectFailure() runs an action that must throw. Some
// failures belong to the constructor and others to a statement; after a failed statement the same
// connection must still answer, which several tests check with one more query. The last test reads
// real Anki files from this folder and is skipped without them.
const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";

// A database written with SQLite's own read-write connection.
void makeDatabase(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // An ASSERT leaves just this helper, not the calling test, and needs a void function.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // SQLite leaves the message null on success, and a std::string must not be built from null.
    // The text is copied because the message is freed before it is reported.
    std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    // Closed before the result is checked, so a failed statement leaves no open connection.
    // Closing the last connection also folds a WAL file back into the database and deletes it.
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << text;
}

// Gives -1 when there is no row, which differs from the 0 that integer() gives for NULL or text.
std::int64_t firstInteger(ImportDatabase& db, const std::string& sql, const char* column) {
    auto rows = db.rows(sql);
    return rows.empty() ? -1 : rows[0].integer(column);
}

void expectFailure(const std::function<void()>& action, Kind kind, const char* text) {
    try {
        action();
        // Reached when the action returns normally. An exception of another type isn't caught here
        // and fails the test by itself.
        ADD_FAILURE() << "no failure, expected: " << text;
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind, kind);
        EXPECT_STREQ(failure.what(), text);
    }
}

class ImportDatabaseTest : public ::testing::Test {
protected:
    // Must stay above file, whose initializer calls folder.path(); members are initialized in
    // declaration order.
    TemporaryFolder folder{"import-db-test-"};
    fs::path file = folder.path() / "values.anki2";
};

TEST_F(ImportDatabaseTest, OpeningFailsWithoutCreatingAFileOrOnBytesThatAreNoDatabase) {
    const char* text = "The exported collection could not be opened.";
    fs::path missing = folder.path() / "missing.anki2";
    expectFailure([&] { ImportDatabase db(missing); }, Kind::databaseUnopenable, text);
    // SQLite's default open mode would have created an empty database here.
    EXPECT_FALSE(fs::exists(missing));

    fs::path garbage = folder.path() / "garbage.anki2";
    // sqlite3_open() doesn't read the header, so bytes like these go unnoticed until the first
    // read. As the failure is expected from the constructor alone, the constructor has to read
    // something.
    writeFileAtomically(garbage, std::string(8192, 'x'));
    expectFailure([&] { ImportDatabase db(garbage); }, Kind::databaseUnopenable, text);

    expectFailure([&] { ImportDatabase db(folder.path()); }, Kind::databaseUnopenable, text);
}

TEST_F(ImportDatabaseTest, ReadingWritesNothingBesideTheFile) {
    // A file left in WAL mode would make a normal reader create -wal and -shm files.
    makeDatabase(file, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
    std::string before = readFile(file);
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            names.push_back(entry.path().filename());
        // directory_iterator has no defined order, so unsorted lists could differ without any
        // change in the folder.
        std::sort(names.begin(), names.end());
        return names;
    };
    auto namesBefore = listing();
    {
        // The inner block closes the connection first, so the comparison below also covers what
        // closing leaves behind.
        ImportDatabase db(file);
        EXPECT_EQ(db.rows("SELECT x FROM t").size(), 1u);
    }
    EXPECT_EQ(listing(), namesBefore);
    EXPECT_EQ(readFile(file), before);
}

// In a file URI "%20" means a space, "?" starts the parameters and "#" the fragment. Unescaped,
// "question?mark#hash.anki2" would name a file called "question".
TEST_F(ImportDatabaseTest, PathsWithCharactersThatUrisEscapeOpen) {
    for (const char* name :
         {"with space.anki2", "percent%20sign.anki2", "question?mark#hash.anki2", "caf\xc3\xa9.anki2"}) {
        fs::path odd = folder.path() / name;
        makeDatabase(odd, "CREATE TABLE t(x); INSERT INTO t VALUES (42);");
        ImportDatabase db(odd);
        EXPECT_EQ(firstInteger(db, "SELECT x FROM t", "x"), 42) << name;
    }
}

TEST_F(ImportDatabaseTest, ValuesMapToTheirTypesAndAccessorsFallBack) {
    // The columns have no declared type, so SQLite converts nothing on insert: '123' stays text
    // and 2.9 stays a real. The casts put bytes into text values that a quoted literal could not
    // carry cleanly.
    makeDatabase(file, "CREATE TABLE v(i, f, neg, t, digits, b, empty, n, bad, nul);"
                       "INSERT INTO v VALUES (-7, 2.9, -2.9, 'h\xc3\xa9', '123', x'00ff10', x'', NULL,"
                       " CAST(x'41ff42' AS TEXT), CAST(x'610062' AS TEXT));");
    ImportDatabase db(file);
    auto rows = db.rows("SELECT * FROM v");
    ASSERT_EQ(rows.size(), 1u);
    auto row = rows[0];
    EXPECT_EQ(row.integer("i"), -7);
    // Reals are cut toward zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would give -3.
    EXPECT_EQ(row.integer("f"), 2);
    EXPECT_EQ(row.integer("neg"), -2);
    EXPECT_EQ(row.text("t"), "h\xc3\xa9");
    // Text isn't parsed as a number, even when it is all digits.
    EXPECT_EQ(row.integer("digits"), 0);
    EXPECT_EQ(row.integer("t"), 0);
    EXPECT_EQ(row.blob("b"), (Bytes{0x00, 0xff, 0x10}));
    EXPECT_TRUE(row.blob("empty").empty());
    // An empty blob still has an entry, so find() tells it from NULL although blob() gives the
    // same empty value for both.
    EXPECT_NE(row.find("empty"), nullptr);
    EXPECT_EQ(row.text("b"), "");
    EXPECT_EQ(row.blob("t"), Bytes{});
    // NULL leaves no entry: every accessor gives its empty value.
    EXPECT_EQ(row.find("n"), nullptr);
    EXPECT_EQ(row.integer("n"), 0);
    EXPECT_EQ(row.text("n"), "");
    EXPECT_TRUE(row.blob("n").empty());
    EXPECT_EQ(row.find("no such column"), nullptr);
    // Bad UTF-8 becomes U+FFFD; text ends at its first NUL.
    EXPECT_EQ(row.text("bad"), "A\xef\xbf\xbd"
                               "B");
    EXPECT_EQ(row.text("nul"), "a");
}

TEST_F(ImportDatabaseTest, ExtremeDoublesSaturateAndTheLaterOfTwoSameNamedColumnsCounts) {
    makeDatabase(file, "CREATE TABLE t(x);");
    ImportDatabase db(file);
    // 9e999 is beyond a double, so SQLite reads it as infinity. Converting such values to int64
    // with a plain cast is undefined in C++, hence the limits expected below.
    auto rows =
        db.rows("SELECT 1e300 AS big, -1e300 AS small, 9e999 AS inf, 1 AS a, 2 AS a, NULL AS b, 3 AS b");
    auto row = rows[0];
    EXPECT_EQ(row.integer("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(row.integer("small"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(row.integer("inf"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(row.integer("a"), 2);
    EXPECT_EQ(row.integer("b"), 3);
    // Both columns of a repeated name count, and so does the NULL one: big, small, inf, a, a, b,
    // b. Index 4 is therefore the second a.
    EXPECT_EQ(row.columnCount(), 7u);
    EXPECT_EQ(row.columnName(4), "a");
}

TEST_F(ImportDatabaseTest, RowsKeepStatementOrderAndStayValidWhenMoved) {
    makeDatabase(file, "CREATE TABLE t(id, name); INSERT INTO t VALUES (3,'c'),(1,'a'),(2,'b');");
    ImportDatabase db(file);
    auto rows = db.rows("SELECT id, name FROM t ORDER BY id DESC");
    // Taken before the move and read after it: a Row must not depend on the address of the Rows
    // object it came from.
    auto first = rows[0];
    ImportDatabase::Rows moved = std::move(rows);
    EXPECT_EQ(first.text("name"), "c");
    std::string names;
    for (auto row : moved)
        names += row.text("name");
    EXPECT_EQ(names, "cba");
    // No match is an empty result, not a failure.
    EXPECT_TRUE(db.rows("SELECT id FROM t WHERE id > 5").empty());
}

TEST_F(ImportDatabaseTest, SchemaAndReadFailuresLeaveTheConnectionUsable) {
    // 400 rows of 500 characters are about 200,000 bytes, enough to spread the table over many
    // pages.
    makeDatabase(
        file,
        "CREATE TABLE big(x); WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < 400)"
        " INSERT INTO big SELECT printf('%0500d', n) FROM c;");
    {
        ImportDatabase db(file);
        // A missing table and a missing column both fail while the statement is prepared, before
        // any row is read.
        expectFailure([&] { db.rows("SELECT * FROM missing_table"); }, Kind::unsupportedSchema,
                      "This Anki export uses an unsupported or damaged database schema.");
        expectFailure([&] { db.rows("SELECT odid FROM big"); }, Kind::unsupportedSchema,
                      "This Anki export uses an unsupported or damaged database schema.");
        EXPECT_EQ(firstInteger(db, "SELECT count(*) AS n FROM big", "n"), 400);
    }
    // Damage the last page, which holds table rows: the step that reaches it fails.
    std::string bytes = readFile(file);
    // Keeps the damage away from the first page, which holds the header and the schema; without it
    // the file would fail on opening, not while reading.
    ASSERT_GT(bytes.size(), 8192u);
    std::fill(bytes.end() - 4096, bytes.end(), '\xff');
    writeFileAtomically(file, bytes);
    ImportDatabase damaged(file);
    expectFailure([&] { damaged.rows("SELECT x FROM big"); }, Kind::incompleteRead,
                  "The exported database could not be read completely.");
    // Needs no page of the damaged table, so it shows that the failed read left the connection
    // working.
    EXPECT_EQ(firstInteger(damaged, "SELECT 5 AS five", "five"), 5);
}

TEST_F(ImportDatabaseTest, TwoMillionRowsPassAndOneMoreFails) {
    makeDatabase(file, "CREATE TABLE t(x);");
    ImportDatabase db(file);
    // The recursive query makes the rows itself, so the limit is shown to count result rows, not
    // stored ones.
    const char* counted =
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < %d) SELECT n FROM c";
    char sql[200];
    std::snprintf(sql, sizeof sql, counted, 2000000);
    auto rows = db.rows(sql);
    ASSERT_EQ(rows.size(), 2000000u);
    EXPECT_EQ(rows[1999999].integer("n"), 2000000);
    std::snprintf(sql, sizeof sql, counted, 2000001);
    expectFailure([&] { db.rows(sql); }, Kind::rowLimitExceeded,
                  "This collection exceeds the import limit of two million rows per table.");
}

TEST_F(ImportDatabaseTest, SchemasThatRunCodeOfTheirOwnAreRefused) {
    // A view can hide an endless query behind a table's name; a trigger is code too.
    const char* schemas[] = {
        "CREATE VIEW col AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c) SELECT n AS crt FROM c;",
        "CREATE TABLE t(x); CREATE TRIGGER t_add AFTER INSERT ON t BEGIN DELETE FROM t; END;",
    };
    for (const char* schema : schemas) {
        SCOPED_TRACE(schema);
        // Without this the second schema would be added to the first database, and the view still
        // in it could cause the refusal.
        fs::remove(file);
        makeDatabase(file, schema);
        // Refused by the constructor, so no statement can reach the view or trigger.
        expectFailure([&] { ImportDatabase db(file); }, Kind::unsupportedSchema,
                      "This Anki export uses an unsupported or damaged database schema.");
    }
}

TEST_F(ImportDatabaseTest, OversizedValuesAndSlowStatementsAreStopped) {
    makeDatabase(file, "CREATE TABLE notes(flds); INSERT INTO notes VALUES (zeroblob(5000)), ('short');");
    // Limits small enough to hit quickly: 5000 bytes exceed 4096. The failure text still says 64
    // MB because it is fixed and doesn't follow the limit passed in.
    ImportDatabase db(file, ImportLimits{4096, std::chrono::milliseconds(50)});
    expectFailure([&] { db.rows("SELECT flds FROM notes"); }, Kind::valueTooLarge,
                  "This collection holds a value larger than 64 MB.");
    // A value made by the statement is bounded as much as a stored one.
    expectFailure([&] { db.rows("SELECT randomblob(5000)"); }, Kind::valueTooLarge,
                  "This collection holds a value larger than 64 MB.");
    const auto start = std::chrono::steady_clock::now();
    // This recursion has no end condition and count(*) gives no row before the end, so neither the
    // row limit nor the value limit can stop it.
    expectFailure(
        [&] { db.rows("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c) SELECT count(*) FROM c"); },
        Kind::timeLimitExceeded, "Reading the exported collection took too long.");
    // Far above the 50 ms budget, to allow for a slow machine while still catching a limit that
    // hardly works.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Each statement has the whole budget, and the connection stays usable.
    EXPECT_EQ(firstInteger(db, "SELECT length(flds) AS n FROM notes WHERE rowid = 2", "n"), 5);
}

TEST_F(ImportDatabaseTest, EachVisitsEveryRowUnderTheSameLimits) {
    makeDatabase(file, "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'one'), (2, NULL), (3, 'three');");
    ImportDatabase db(file);
    std::vector<std::string> seen;
    // Row 2 has NULL in b, which text() gives as "", hence "2" alone.
    db.each("SELECT a, b FROM t ORDER BY a", [&](const ImportDatabase::Row& row) {
        seen.push_back(std::to_string(row.integer("a")) + row.text("b"));
    });
    EXPECT_THAT(seen, ::testing::ElementsAre("1one", "2", "3three"));
    expectFailure([&] { db.each("SELECT nothing FROM t", [](const ImportDatabase::Row&) {}); },
                  Kind::unsupportedSchema, "This Anki export uses an unsupported or damaged database schema.");
}

TEST_F(ImportDatabaseTest, UnicaseComparesCaseInsensitivelyAndCanonically) {
    makeDatabase(file, "CREATE TABLE t(x);");
    ImportDatabase db(file);
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // "apple" against "Banana" needs the case folding: by bytes 'a' (97) comes after 'B' (66). The
    // last pair fixes the form compared: composed é is 233 and follows f (102), whereas its
    // decomposed form begins with e (101) and would come first.
    const Case cases[] = {
        {"Default", "dEFAULT", 0},
        {"\xc3\x89l\xc3\xa8ve", "\xc3\xa9L\xc3\x88VE", 0}, // Élève / éLÈVE
        {"\xc3\xa9", "e\xcc\x81", 0},                      // composed and decomposed é
        {"\xc3\x89", "e\xcc\x81", 0},                      // É and decomposed é
        {"\xce\xa3\xce\x99", "\xcf\x83\xce\xb9", 0},       // ΣΙ / σι
        {"apple", "Banana", -1},
        {"zeta", "Alpha", 1},
        {"abc", "abcd", -1},
        {"\xc3\xa9", "f", 1}, // é sorts after f by scalar value
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareUnicase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the operands must flip the sign, as SQLite requires of a collation.
        EXPECT_EQ(compareUnicase(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
        // The same pairs through SQL, to check the collation registered on the connection as well
        // as the function. The texts are pasted between quotes, so a new case must not contain an
        // apostrophe.
        std::string sql = std::string("SELECT CASE WHEN '") + c.a + "' = '" + c.b +
                          "' COLLATE unicase THEN 0 WHEN '" + c.a + "' < '" + c.b +
                          "' COLLATE unicase THEN -1 ELSE 1 END AS r";
        EXPECT_EQ(firstInteger(db, sql, "r"), c.expected) << "SQL: " << c.a << " vs " << c.b;
    }
}

TEST_F(ImportDatabaseTest, StatementsOnUnicaseColumnsPrepare) {
    test::writeAnkiDatabase(test::sampleCollection(), test::AnkiSchema::modern, file);
    ImportDatabase db(file);
    // The statement names no collation, so 'languages' finds "Languages" through the one declared
    // on the column. SQLite can't prepare such a comparison on a connection that lacks the
    // collation.
    auto rows = db.rows("SELECT name FROM decks WHERE name = 'languages' ORDER BY name");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("name"), "Languages");
}

TEST_F(ImportDatabaseTest, ObjectParsesJsonObjectsOnly) {
    makeDatabase(file, "CREATE TABLE t(x);");
    ImportDatabase db(file);
    auto rows = db.rows("SELECT '{\"1\":{\"name\":\"Default\"}}' AS object, '[1,2]' AS array, '' AS empty,"
                        " '{\"a\":' AS broken, '3' AS scalar, 7 AS number");
    auto row = rows[0];
    EXPECT_EQ(row.object("object")["1"]["name"], "Default");
    // An array is valid JSON of the wrong shape and gives an ImportFailure. The columns in the
    // loop below, the bare number '3' among them, give a JsonReadError instead, so a caller has
    // two types to handle.
    expectFailure([&] { row.object("array"); }, Kind::invalidCollectionMetadata,
                  "Invalid Anki collection metadata.");
    for (const char* column : {"empty", "broken", "scalar", "number", "absent"}) {
        try {
            row.object(column);
            ADD_FAILURE() << column << " parsed";
        } catch (const JsonReadError& error) {
            EXPECT_EQ(error.kind, JsonReadError::Kind::malformed) << column;
        }
    }
}

TEST(ImportDatabaseFixtureTest, RealAnkiDatabasesRead) {
    // This one file stands for the whole set: without it the test is skipped, not failed.
    if (!fs::exists(fixtures / "ankidroid_schema16.anki2"))
        GTEST_SKIP() << "no Anki fixtures at " << fixtures;

    // A modern layout: deck names sort under unicase.
    ImportDatabase modern(fixtures / "ankidroid_schema16.anki2");
    auto decks = modern.rows("SELECT id, name, kind FROM decks ORDER BY name");
    ASSERT_EQ(decks.size(), 2u);
    EXPECT_EQ(decks[0].text("name"), "Default");
    EXPECT_EQ(decks[1].text("name"), "ThisIsSchema16");
    EXPECT_FALSE(decks[0].blob("kind").empty());
    EXPECT_EQ(modern.rows("SELECT id FROM notetypes").size(), 5u);

    // A legacy layout: the col row's JSON texts.
    ImportDatabase legacy(fixtures / "anki_mediacheck.anki2");
    auto col = legacy.rows("SELECT crt, models, decks, dconf FROM col");
    ASSERT_EQ(col.size(), 1u);
    EXPECT_EQ(col[0].integer("crt"), 1581184800);
    EXPECT_EQ(col[0].object("models").size(), 5u);
    EXPECT_EQ(col[0].object("dconf")["1"]["name"], "Default");
    EXPECT_EQ(legacy.rows("SELECT * FROM revlog ORDER BY id").size(), 2u);

    // The alpha schema has no odid column in cards.
    ImportDatabase alpha(fixtures / "anki_anki2-alpha.anki2");
    // Preparing fails on the unknown column, so a layout that is too old is reported as
    // unsupported, not read with zeros.
    expectFailure(
        [&] {
            alpha.rows("SELECT id,nid,did,odid,queue,type,ord,due,odue,left,data FROM cards ORDER BY id");
        },
        Kind::unsupportedSchema, "This Anki export uses an unsupported or damaged database schema.");
}

} // namespace
} // namespace vellorin
