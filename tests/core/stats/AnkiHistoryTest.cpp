/*
 * Holds the Anki review history to its contract over its whole path: rows come from an Anki
 * database, a bundle or a JSON-lines copy, are chosen for a store, published to the shared folder
 * and mirrored locally. sampleHistory gives the codec, loading and mirror tests one known value,
 * while writeAnkiFile builds real SQLite files for the reading, loading and publishing tests.
 * HistorySandbox redirects the environment and the diagnostics folder, because loading finds its
 * candidates through them and not through arguments. Such settings belong to the process, so the
 * tests that change them must put them back.
 */
#include "core/stats/AnkiHistory.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/collection/LocalCollection.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <string>
#include <optional>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/stat.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using Row = AnkiHistory::Row;

// Row values stand in the order id, cid, ease, ivl, lastIvl, time, type. The second row has a
// negative ivl, so the round trip also covers the minus sign. Passing nullopt gives a history
// whose collection is unknown.
AnkiHistory sampleHistory(std::optional<int64_t> crt = 1'700'000'000) {
    AnkiHistory h;
    h.crt = crt;
    h.source = AnkiHistory::Source::sharedCopy;
    h.rows = {{1, 10, 3, 4, 0, 800, 1}, {2, 10, 1, -600, 4, 12000, 2}};
    return h;
}

TEST(AnkiHistoryCopy, EncodesRowsAndHeader) {
    std::string bytes = sampleHistory().encoded();
    // The text after the first line feed is the rows alone, one array to a line, each ended by a
    // line feed, the last one included.
    EXPECT_EQ(bytes.substr(bytes.find('\n') + 1), "[1,10,3,4,0,800,1]\n[2,10,1,-600,4,12000,2]\n");
    // Searching backwards from position 0 can match only at position 0, so this is a test for a
    // prefix.
    EXPECT_EQ(bytes.rfind(R"({"about":"The review log (revlog) of the Anki collection)", 0), 0u);
    // The keys come out in alphabetical order and "rows" closes the object, so the header's tail
    // can be compared as one fixed string.
    EXPECT_NE(bytes.find(R"("crt":1700000000,"format":"veruduva-anki-history/1","rows":2})"), std::string::npos);
    EXPECT_NE(bytes.find("are in devices/."), std::string::npos); // "/" is not escaped
    // The source is not read from the bytes: the caller names it when decoding, so it has to be
    // the sample's own for the two to compare equal.
    EXPECT_EQ(AnkiHistory::decode(bytes, AnkiHistory::Source::sharedCopy), sampleHistory());

    AnkiHistory empty = sampleHistory(std::nullopt);
    empty.rows.clear();
    std::string emptyBytes = empty.encoded();
    // An absent crt leaves its key out of the header altogether, and does not write null. The
    // check covers the whole text, so the "about" sentence must not contain these three letters
    // either.
    EXPECT_EQ(emptyBytes.find("crt"), std::string::npos);
    EXPECT_EQ(AnkiHistory::decode(emptyBytes, AnkiHistory::Source::sharedCopy), empty);
}

TEST(AnkiHistoryCopy, DecodeRefusesDamage) {
    // Promises two rows and has no crt, so each case built on it differs from a good file only in
    // what follows.
    const std::string header =
        R"({"format":"veruduva-anki-history/1","rows":2})"
        "\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* error; // none: accepted
    };
    // Blank lines and a missing last line end are accepted, but inside a row the form is strict:
    // no spaces, no plus sign, no carriage return. A cut at a line end leaves whole rows behind,
    // so only the promised count reveals it: one row read where the header says 2 gives "1 of 2
    // rows". The count must match exactly, so a third row is refused too.
    const Case cases[] = {
        {"blank lines, no final line end", header + "[1,2,3,4,5,6,7]\n\n[1,2,3,4,5,6,7]", nullptr},
        {"carriage return", header + "[1,2,3,4,5,6,7]\r\n[1,2,3,4,5,6,7]\n", "a row is damaged"},
        {"space after a comma", header + "[1, 2,3,4,5,6,7]\n[1,2,3,4,5,6,7]\n", "a row is damaged"},
        {"plus sign", header + "[+1,2,3,4,5,6,7]\n[1,2,3,4,5,6,7]\n", "a row is damaged"},
        {"cut inside a row", header + "[1,2,3,4,5,6,7]\n[1,2,3", "a row is damaged"},
        {"number past 64 bits", header + "[99999999999999999999,2,3,4,5,6,7]\n[1,2,3,4,5,6,7]\n",
         "a row is damaged"},
        {"cut after a whole row", header + "[1,2,3,4,5,6,7]\n", "1 of 2 rows — the file is incomplete"},
        {"more rows than promised", header + "[1,2,3,4,5,6,7]\n[1,2,3,4,5,6,7]\n[1,2,3,4,5,6,7]\n",
         "3 of 2 rows — the file is incomplete"},
        {"another format", R"({"format":"veruduva-anki-history/2","rows":0})" "\n", "not a Veruduva history file"},
        {"empty file", "", "not a Veruduva history file"},
        {"no line feed", R"({"format":"veruduva-anki-history/1","rows":0})", "not a Veruduva history file"},
        {"rows not a number", R"({"format":"veruduva-anki-history/1","rows":"2"})" "\n",
         "not a Veruduva history file"},
    };
    for (const Case& c : cases) {
        try {
            AnkiHistory h = AnkiHistory::decode(c.bytes, AnkiHistory::Source::sharedCopy);
            // Reached only when decode accepted the bytes, so a case that names an error fails
            // here.
            EXPECT_EQ(c.error, nullptr) << c.name;
            EXPECT_FALSE(h.crt) << c.name;
        } catch (const HistoryError& error) {
            // Stops the test with the message when a case that should pass was refused, before the
            // null pointer is compared as text below.
            ASSERT_NE(c.error, nullptr) << c.name << ": " << error.what();
            EXPECT_STREQ(error.what(), c.error) << c.name;
        }
    }
    // The two ends of the signed 64-bit range must still be read exactly; the twenty-digit number
    // in the cases above is refused as past it.
    auto extreme = AnkiHistory::decode(header + "[-9223372036854775808,9223372036854775807,0,0,0,0,0]\n[1,2,3,4,5,6,7]\n",
                                       AnkiHistory::Source::sharedCopy);
    EXPECT_EQ(extreme.rows[0].id, INT64_MIN);
    EXPECT_EQ(extreme.rows[0].cid, INT64_MAX);
}

// A small Anki database with a collection row and the given review rows.
void writeAnkiFile(const fs::path& file, int64_t crt, const std::vector<Row>& rows, bool withRevlog = true) {
    // The sandbox's Anki file lies in a "data" folder that may not exist yet, and SQLite creates a
    // file but not its folder.
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    // A failed ASSERT returns from this helper only; the calling test goes on and fails later,
    // where the file is read.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The tables are created without "IF NOT EXISTS", so a test that wants other content has to
    // remove the old file first.
    std::string sql = "CREATE TABLE col (crt INTEGER); INSERT INTO col VALUES (" + std::to_string(crt) + ");";
    // id is a plain column and no primary key, so the table keeps the rows as inserted and the
    // order by id has to come from the reader.
    if (withRevlog)
        sql += "CREATE TABLE revlog (id INTEGER, cid INTEGER, usn INTEGER, ease INTEGER, ivl INTEGER,"
               " lastIvl INTEGER, factor INTEGER, time INTEGER, type INTEGER);";
    // The columns usn and factor have no counterpart in Row and are written as 0. They sit between
    // the others, so the values must follow the column order of the table and not the field order
    // of Row.
    for (const Row& r : rows)
        sql += "INSERT INTO revlog VALUES (" + std::to_string(r.id) + "," + std::to_string(r.cid) + ",0," +
               std::to_string(r.ease) + "," + std::to_string(r.ivl) + "," + std::to_string(r.lastIvl) + ",0," +
               std::to_string(r.time) + "," + std::to_string(r.type) + ");";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Counts the entries whose name starts with the prefix, adding each comparison as 0 or 1. The
// folder searched follows TMPDIR, so the count covers this process alone only while
// TemporaryFoldersOfItsOwn is alive.
size_t historyTemporaryFolders() {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        n += entry.path().filename().string().rfind("veruduva-history-", 0) == 0;
    return n;
}

// The temporary folders of this process alone: other tests running beside it make theirs in the shared one.
struct TemporaryFoldersOfItsOwn {
    // Members are built before the constructor's body and destroyed after the destructor's, so
    // TMPDIR names this folder only while it exists.
    TemporaryFolder folder;
    std::optional<std::string> before;
    TemporaryFoldersOfItsOwn() {
        // The value is copied, as the pointer from getenv may not outlive the setenv that follows.
        // An empty optional means the variable was not set, which is different from set to an
        // empty text.
        if (const char* set = std::getenv("TMPDIR")) before = set;
        ::setenv("TMPDIR", folder.path().c_str(), 1);
    }
    // Puts back exactly what was there: the old value, or no variable at all if there was none.
    ~TemporaryFoldersOfItsOwn() {
        if (before)
            ::setenv("TMPDIR", before->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
};

TEST(AnkiHistoryFile, ReadsAPrivateCopyAndLeavesNothing) {
    // Must come first, so that the folders counted below are looked for in the private place.
    const TemporaryFoldersOfItsOwn temporary;
    TemporaryFolder folder;
    fs::path file = folder.path() / "source.anki2";
    // The rows go in with id 5 before id 2, so finding 2 first later shows that the reader sorts
    // them.
    writeAnkiFile(file, 1'600'000'000, {{5, 1, 3, 1, 0, 100, 0}, {2, 1, 2, 3, 1, 200, 1}});
    ::chmod(file.c_str(), 0444);
    // Taken before the read, so that a working folder left behind shows as a higher count
    // afterwards.
    size_t before = historyTemporaryFolders();
    AnkiHistory h = AnkiHistory::readAnkiFile(file);
    EXPECT_EQ(h.source, AnkiHistory::Source::ankiFile);
    EXPECT_EQ(h.crt, 1'600'000'000);
    ASSERT_EQ(h.rows.size(), 2u);
    EXPECT_EQ(h.rows[0].id, 2); // in id order
    struct stat info {};
    ::stat(file.c_str(), &info);
    // The mask drops the file type bits and leaves the permissions: reading must not make the
    // read-only original writable.
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(historyTemporaryFolders(), before);

    fs::path noLog = folder.path() / "nolog.anki2";
    writeAnkiFile(noLog, 1, {}, false);
    // EXPECT_THROW checks only the type, so the inner catch compares the message and throws the
    // same error on for the outer check.
    EXPECT_THROW(
        {
            try {
                AnkiHistory::readAnkiFile(noLog);
            } catch (const HistoryError& e) {
                EXPECT_STREQ(e.what(), "the Anki file has no review log");
                throw;
            }
        },
        HistoryError);
    // The working folder has to go on the failing path as well, when the read ends in an
    // exception.
    EXPECT_EQ(historyTemporaryFolders(), before);
}

TEST(AnkiHistoryFile, StampFollowsTheWriteAheadLog) {
    TemporaryFolder folder;
    fs::path file = folder.path() / "x.anki2";
    // A file that is not there has no stamp, and asking for one is not an error.
    EXPECT_FALSE(AnkiHistory::stamp(file));
    writeFileAtomically(file, "abc");
    auto plain = AnkiHistory::stamp(file);
    ASSERT_TRUE(plain);
    // The stamp starts with the size in bytes: "abc" gives "3-".
    EXPECT_EQ(plain->rfind("3-", 0), 0u);
    // An empty log beside the database holds no changes, so the stamp must stay as it was without
    // one.
    writeFileAtomically(folder.path() / "x.anki2-wal", "");
    EXPECT_EQ(AnkiHistory::stamp(file), plain);
    writeFileAtomically(folder.path() / "x.anki2-wal", "12345");
    // SQLite in write-ahead mode can keep committed changes in the "-wal" file while the main file
    // stays the same. The log's size therefore joins the stamp: five bytes give "+5-".
    EXPECT_NE(AnkiHistory::stamp(file)->find("+5-"), std::string::npos);
}

TEST(AnkiHistoryFile, StampChangesWhenTheFileIsReplacedWithinOneTick) {
    TemporaryFolder folder;
    fs::path file = folder.path() / "x.anki2";
    writeFileAtomically(file, "abc");
    const auto time = fs::last_write_time(file);
    auto first = AnkiHistory::stamp(file);
    // Keep the old file alive so the replacement cannot take its identity.
    fs::create_hard_link(file, folder.path() / "kept");
    writeFileAtomically(file, "xyz");
    // Both contents are three bytes long and now have the same modification time too, so the stamp
    // must differ by something other than size and time.
    fs::last_write_time(file, time);
    EXPECT_NE(AnkiHistory::stamp(file), first);
}

TEST(AnkiHistoryBundle, ReadsCarriedRows) {
    TemporaryFolder folder;
    fs::path bundle = folder.path() / "bundle.json";
    writeFileAtomically(bundle, R"({"crt":7,"cards":[]})");
    // A missing key and a null both mean that the bundle carries no history. An empty list, at the
    // end of this test, is a history with no rows.
    EXPECT_FALSE(AnkiHistory::readBundle(bundle));
    writeFileAtomically(bundle, R"({"crt":7,"anki_history":null})");
    EXPECT_FALSE(AnkiHistory::readBundle(bundle));
    // The rows come back sorted by id, and the two with id 3 keep their order in the file: cid 2,
    // cid 3, then the row with id 9. Fields left out read as 0, and the unknown key "x" is passed
    // over.
    writeFileAtomically(bundle,
                        R"({"anki_history":[{"id":9,"cid":1,"ease":3},{"id":3,"cid":2,"time":5,"x":1},{"id":3,"cid":3}]})");
    auto h = AnkiHistory::readBundle(bundle);
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->crt);
    ASSERT_EQ(h->rows.size(), 3u);
    EXPECT_EQ(h->rows[0].cid, 2);
    EXPECT_EQ(h->rows[1].cid, 3);
    EXPECT_EQ(h->rows[2].time, 0);
    writeFileAtomically(bundle, R"({"anki_history":[{"id":"9"}]})");
    // A number given as text is refused, not converted.
    EXPECT_ANY_THROW(AnkiHistory::readBundle(bundle));
    writeFileAtomically(bundle, R"({"anki_history":[]})");
    EXPECT_EQ(AnkiHistory::readBundle(bundle)->rows.size(), 0u);
}

// A bundle larger than a piece of the search, its history's key at each place across a
// piece's end, and one that carries none; a FIFO is left to the whole read to refuse.
TEST(AnkiHistoryBundle, FindsTheKeyWhereverItFallsAcrossThePiecesSearched) {
    TemporaryFolder folder;
    fs::path bundle = folder.path() / "bundle.json";
    const std::string key = "\"anki_history\"";
    const size_t piece = AnkiHistory::scanPieceBytes;
    // The key is 14 bytes long with its quotes. The first three places make it end one byte before
    // the piece's end, exactly on it, and one byte past it. The next three put its first byte last
    // in the piece, first in the next, and one further on. The last splits it seven and seven
    // across the second boundary.
    for (size_t keyAt : {piece - key.size() - 1, piece - key.size(), piece - key.size() + 1, piece - 1, piece,
                         piece + 1, 2 * piece - 7}) {
        const std::string opening = "{\"pad\":\"";
        // The padding is the wanted offset less the 8 bytes of the opening and the 2 that close
        // the string, so the key starts exactly at keyAt.
        std::string text = opening + std::string(keyAt - opening.size() - 2, 'x') + "\",";
        ASSERT_EQ(text.size(), keyAt);
        text += key + R"(:[{"id":4,"cid":8,"ease":2}],"crt":7})";
        writeFileAtomically(bundle, text);
        const std::optional<AnkiHistory> read = AnkiHistory::readBundle(bundle);
        ASSERT_TRUE(read) << "key at " << keyAt;
        ASSERT_EQ(read->rows.size(), 1u);
        EXPECT_EQ(read->rows[0].cid, 8);
        EXPECT_EQ(read->crt, 7);
    }
    // Longer than two pieces and with a key one letter short, so a match on part of the key would
    // show here.
    writeFileAtomically(bundle, "{\"pad\":\"" + std::string(2 * piece, 'x') + "\",\"anki_histor\":[]}");
    EXPECT_FALSE(AnkiHistory::readBundle(bundle));
    const fs::path fifo = folder.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none: code that simply
    // opened it would hang the test instead of failing it.
    EXPECT_THROW(AnkiHistory::readBundle(fifo), FileError);
}

struct HistorySandbox : testing_support::StoreSandbox {
    HistorySandbox() {
        fs::create_directories(shared());
        // Held in a member of the derived struct, so the override ends before the base sandbox and
        // its folder are destroyed.
        syncEnvironment = std::make_unique<Environment::Override>(std::map<std::string, std::string>{
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
            {"XDG_DATA_HOME", (folder.path() / "xdg").string()},
            {"VERUDUVA_HOME", support().string()},
            {"VERUDUVA_SYNC_DIR", shared().string()}});
        Diag::setDirectoryOverride(folder.path());
    }
    // The diagnostics folder is set for the whole process; left in place, it would point later
    // tests at a folder of this sandbox.
    ~HistorySandbox() { Diag::setDirectoryOverride(std::nullopt); }
    // load and publish are not told this path. A test puts a file here for them to find.
    fs::path ankiFile() const { return support() / "data" / "source.anki2"; }
    std::unique_ptr<Environment::Override> syncEnvironment;
};

TEST(AnkiHistoryLoad, TakesTheFirstCandidateOfThisCollection) {
    HistorySandbox box;
    // The store's crt has a fraction of a second while the candidates hold whole seconds, so the
    // match has to allow for that.
    Store store = testing_support::makeStore({}, {}, 1'700'000'000.4);
    EXPECT_FALSE(AnkiHistory::load(store)); // no bundle: nothing looked at

    // The bundle carries one row and the Anki file two, so the row count confirms which of them
    // answered.
    box.writeBundle(R"({"crt":1700000000,"anki_history":[{"id":1,"cid":1,"ease":3}]})"_json);
    writeAnkiFile(box.ankiFile(), 1'700'000'000, {{1, 1, 3, 1, 0, 1, 0}, {2, 1, 3, 1, 0, 1, 1}});
    auto h = AnkiHistory::load(store);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->source, AnkiHistory::Source::ankiFile);
    EXPECT_EQ(h->rows.size(), 2u);

    // The kept file of another collection is logged once and the bundle's history is used.
    fs::remove(box.ankiFile());
    writeAnkiFile(box.ankiFile(), 1'500'000'000, {{1, 1, 3, 1, 0, 1, 0}});
    h = AnkiHistory::load(store);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->source, AnkiHistory::Source::bundle);
    // A second load meets the same foreign file again, and the count below must still be one.
    AnkiHistory::load(store);
    auto lines = Diag::recent(50);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("history: source.anki2 belongs to another collection — not shown") !=
                                       std::string::npos;
                            }),
              1);

    // Without file or carried rows, the shared folder's copy answers.
    fs::remove(box.ankiFile());
    // The bundle is rewritten without history but not removed, since without a bundle load looks
    // at nothing.
    box.writeBundle(R"({"crt":1700000000,"cards":[]})"_json);
    writeFileAtomically(box.shared() / "anki-history.jsonl", sampleHistory().encoded());
    h = AnkiHistory::load(store);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->source, AnkiHistory::Source::sharedCopy);
    EXPECT_EQ(h->rows, sampleHistory().rows);
}

TEST(AnkiHistoryPublish, WritesOnceAndAgainWhenTheCopyGoes) {
    HistorySandbox box;
    box.writeBundle(R"({"crt":1700000000,"cards":[]})"_json);
    writeAnkiFile(box.ankiFile(), 1'700'000'000, {{1, 1, 3, 1, 0, 1, 0}});
    fs::path copy = box.shared() / "anki-history.jsonl";
    fs::path marker = box.support() / "anki-history.published";

    AnkiHistory::publish(box.shared(), box.support());
    ASSERT_TRUE(fs::exists(copy));
    std::string stamp = *AnkiHistory::stamp(box.ankiFile());
    // The marker joins the stamp of the Anki file to the size of the copy written from it.
    EXPECT_EQ(readFile(marker), stamp + " " + std::to_string(fs::file_size(copy)));
    auto written = fs::last_write_time(copy);
    AnkiHistory::publish(box.shared(), box.support());
    // An unchanged modification time shows that the second call left the copy alone.
    EXPECT_EQ(fs::last_write_time(copy), written);
    // The marker still describes this copy, so publish has to notice for itself that the file is
    // gone.
    fs::remove(copy);
    AnkiHistory::publish(box.shared(), box.support());
    EXPECT_TRUE(fs::exists(copy));

    // A bundle that carries the history: no copy, the marker says so, and only while it does.
    fs::remove(copy);
    // An empty list counts as carried history, unlike a missing key.
    box.writeBundle(R"({"crt":1700000000,"anki_history":[]})"_json);
    AnkiHistory::publish(box.shared(), box.support());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(readFile(marker), stamp + " carried");
    // The Anki file and its stamp are unchanged here; only the bundle tells publish that a copy is
    // needed again.
    box.writeBundle(R"({"crt":1700000000,"cards":[]})"_json);
    AnkiHistory::publish(box.shared(), box.support());
    EXPECT_TRUE(fs::exists(copy));

    // A missing shared folder: nothing created, the marker kept.
    std::string kept = readFile(marker);
    fs::remove(copy);
    AnkiHistory::publish(box.folder.path() / "absent", box.support());
    EXPECT_FALSE(fs::exists(box.folder.path() / "absent"));
    EXPECT_EQ(readFile(marker), kept);
}

TEST(AnkiHistoryMirror, TakesOnlyWholeCopies) {
    HistorySandbox box;
    // Both settings outlive this test's objects, so they are reset by hand at its end. The checks
    // between use EXPECT, which carries on after a failure, so the reset is still reached.
    LocalCollection::setDirectoryOverride(box.folder.path() / "mirror");
    LocalCollection::setPreferMirror(true);
    fs::path source = box.shared() / "anki-history.jsonl";
    writeFileAtomically(source, sampleHistory().encoded());
    EXPECT_TRUE(AnkiHistory::mirror(box.shared(), 1));
    // True means that a copy was taken just now; an unchanged source gives false the second time.
    EXPECT_FALSE(AnkiHistory::mirror(box.shared(), 1));
    fs::remove(*AnkiHistory::mirrorURL());
    EXPECT_TRUE(AnkiHistory::mirror(box.shared(), 1));
    std::string good = readFile(*AnkiHistory::mirrorURL());
    // The header alone is longer than 120 bytes, so the cut falls inside the first line and
    // nothing can be decoded.
    writeFileAtomically(source, sampleHistory().encoded().substr(0, 120));
    EXPECT_FALSE(AnkiHistory::mirror(box.shared(), 1));
    EXPECT_EQ(readFile(*AnkiHistory::mirrorURL()), good);
    fs::path incoming = *AnkiHistory::mirrorURL();
    // Appends to the name without a separator, giving a file beside the mirror; a refused copy
    // must not leave it behind.
    incoming += ".incoming";
    EXPECT_FALSE(fs::exists(incoming));
    LocalCollection::setPreferMirror(false);
    LocalCollection::setDirectoryOverride(std::nullopt);
    EXPECT_FALSE(AnkiHistory::mirror(box.shared(), 1));
}

} // namespace
} // namespace vellorin
