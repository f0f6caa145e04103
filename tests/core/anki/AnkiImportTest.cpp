// Unpacking packages: the three layouts with media, every directory limit,
// hostile names, CRC and size lies, both media map forms, zstd streams, and
// the real packages in the shared fixtures. A counting converter stands in
// for the collection conversion.
#include "core/anki/AnkiImport.hpp"

#include "core/anki/ImportDatabase.hpp"
#include "core/anki/ImportFailure.hpp"
#include "core/anki/ZipReader.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/store/StoreDataError.hpp"
#include "tests/core/anki/PackageBuilder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using Kind = ImportFailure::Kind;
using ::testing::ElementsAre;
using namespace test;

const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string zstdDecompressed(const std::string& bytes) {
    unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    std::string out(size, '\0');
    std::size_t written = ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size());
    EXPECT_FALSE(ZSTD_isError(written));
    out.resize(written);
    return out;
}

// What the counting converter saw of the database it was given.
struct Seen {
    bool called = false;
    bool modern = false;
};

AnkiImport::Converter countingConverter(Seen& seen) {
    return [&seen](ImportDatabase& db) {
        seen.called = true;
        auto layout = db.rows("SELECT name FROM sqlite_master WHERE type='table' AND name='notetypes'");
        seen.modern = layout.size() == 1;
        AnkiImport::Converted converted;
        converted.data = R"({"deck":"collection"})";
        auto cards = db.rows("SELECT count(*) AS n FROM cards");
        auto reviews = db.rows("SELECT count(*) AS n FROM revlog");
        converted.cards = cards[0].integer("n");
        converted.reviews = reviews[0].integer("n");
        if (seen.modern) {
            auto decks = db.rows("SELECT count(*) AS n FROM decks");
            converted.decks = decks[0].integer("n");
        } else {
            auto col = db.rows("SELECT decks FROM col");
            converted.decks = static_cast<std::int64_t>(col[0].object("decks").size());
        }
        return converted;
    };
}

const std::vector<MediaFile> sampleMedia = {
    {"hello.jpg", "\xff\xd8\xff\xe0 picture"},
    {"merci.mp3", std::string(40000, 'm')},
    // A temporary named after a media file must never replace its neighbour.
    {"x", "plain x"},
    {"x.packed", "the other x"},
    {"\xc3\xa9t\xc3\xa9 notes.txt", "summer"},
};

class AnkiImportTest : public ::testing::Test {
protected:
    TemporaryFolder work{"anki-import-test-"};
    fs::path parent = work.path() / "support" / "staging";
    fs::path package = work.path() / "deck.apkg";
    Seen seen;

    PreparedCollection prepare() { return AnkiImport::prepare(package, parent, countingConverter(seen)); }

    // The failure, its text, and no staging folder left behind.
    void expectFailure(Kind kind, const char* text) {
        try {
            prepare();
            ADD_FAILURE() << "prepared, expected: " << text;
        } catch (const ImportFailure& failure) {
            EXPECT_EQ(failure.kind, kind) << failure.what();
            EXPECT_STREQ(failure.what(), text);
        }
        expectNoStaging();
    }

    void expectNoStaging() {
        if (fs::exists(parent)) {
            EXPECT_TRUE(fs::is_empty(parent)) << "left: " << namesIn(parent).front();
        }
    }

    // A legacy package laid out by hand around `extra` entries.
    void writeRawPackage(std::vector<RawZipItem> extra) {
        std::vector<RawZipItem> items = {{"collection.anki2", legacyDatabase()}};
        items.insert(items.end(), extra.begin(), extra.end());
        writeRawZip(package, items);
    }

    const std::string& legacyDatabase() {
        if (legacyBytes.empty()) legacyBytes = ankiDatabaseBytes(sampleCollection(), AnkiSchema::legacy);
        return legacyBytes;
    }

    std::string legacyBytes;
};

TEST(AnkiImportNameTest, SafeNamesArePlainFileNames) {
    for (const char* name : {"0", "collection.anki21b", "media", "hello world.jpg", "_addon.dat", "a..b.png",
                             "\xc3\xa9t\xc3\xa9.mp3", "x.packed"}) {
        EXPECT_TRUE(AnkiImport::safeName(name)) << name;
    }
    for (std::string name :
         {"", ".", "..", ".hidden", "a/b", "/etc/passwd", "..\\x", "a\\b", "c:x", "C:", "../up"}) {
        EXPECT_FALSE(AnkiImport::safeName(name)) << name;
    }
    EXPECT_FALSE(AnkiImport::safeName(std::string("a\0b", 3)));
    EXPECT_EQ(AnkiImport::safeName(std::string(300, 'a')), true);
}

class AnkiImportLayoutTest : public AnkiImportTest, public ::testing::WithParamInterface<PackageLayout> {};

TEST_P(AnkiImportLayoutTest, UnpacksTheDatabaseTheBundleAndEveryMediaFile) {
    PackageLayout layout = GetParam();
    std::vector<ZipItem> items = packageItems(sampleCollection(), layout, sampleMedia);
    writeZip(package, items);
    auto collectionItem = std::find_if(items.begin(), items.end(), [&](const ZipItem& item) {
        return item.name == collectionEntryName(layout);
    });
    ASSERT_NE(collectionItem, items.end());
    bool modern = layout == PackageLayout::anki21b;

    PreparedCollection prepared = prepare();

    EXPECT_EQ(prepared.directory.parent_path(), parent);
    EXPECT_EQ(prepared.directory.filename().string().rfind("import-", 0), 0u);
    EXPECT_EQ(fs::status(prepared.directory).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_THAT(namesIn(prepared.directory), ElementsAre("bundle.json", "media", "source.anki2"));
    EXPECT_EQ(readFile(prepared.directory / "bundle.json"), R"({"deck":"collection"})");
    EXPECT_EQ(readFile(prepared.directory / "source.anki2"),
              modern ? zstdDecompressed(collectionItem->bytes) : collectionItem->bytes);
    EXPECT_TRUE(seen.called);
    EXPECT_EQ(seen.modern, modern);

    std::vector<std::string> expectedNames;
    for (const MediaFile& file : sampleMedia) {
        expectedNames.push_back(file.name);
        EXPECT_EQ(readFile(prepared.directory / "media" / file.name), file.bytes) << file.name;
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(namesIn(prepared.directory / "media"), expectedNames);

    EXPECT_EQ(prepared.cards, 5);
    EXPECT_EQ(prepared.reviews, 7);
    EXPECT_EQ(prepared.decks, 4);
    EXPECT_EQ(prepared.media, 5);
    EXPECT_THAT(namesIn(parent), ElementsAre(prepared.directory.filename().string()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, AnkiImportLayoutTest,
                         ::testing::Values(PackageLayout::anki2, PackageLayout::anki21,
                                           PackageLayout::anki21b),
                         [](const auto& info) { return collectionEntryName(info.param).substr(11); });

TEST_F(AnkiImportTest, ModernEntryWinsOverTheLegacyStub) {
    writePackage(package, sampleCollection(), PackageLayout::anki21b, sampleMedia, {.legacyStub = true});
    PreparedCollection prepared = prepare();
    EXPECT_TRUE(seen.modern);
    EXPECT_EQ(prepared.cards, 5);
    EXPECT_EQ(prepared.media, 5);
}

TEST_F(AnkiImportTest, WithoutAMediaEntryTheMediaFolderIsEmpty) {
    writePackage(package, sampleCollection(), PackageLayout::anki21, {}, {.mediaMap = false});
    PreparedCollection prepared = prepare();
    EXPECT_EQ(prepared.media, 0);
    EXPECT_TRUE(fs::is_directory(prepared.directory / "media"));
    EXPECT_TRUE(fs::is_empty(prepared.directory / "media"));
}

TEST_F(AnkiImportTest, ModernMapNamesItsZipEntryByField255AndIgnoresUnnamedEntries) {
    std::string database = ankiDatabaseBytes(sampleCollection(), AnkiSchema::modern);
    std::string map = modernMediaMap({{"seven.jpg", "7", 7}, {"second.jpg", "2", std::nullopt}});
    writeZip(package, {{"collection.anki21b", zstdCompressed(database)},
                       {"media", zstdCompressed(map)},
                       {"0", zstdCompressed("never read")},
                       {"1", zstdCompressed("second")},
                       {"7", zstdCompressed("seven")},
                       {"9", "not even zstd"}});
    PreparedCollection prepared = prepare();
    EXPECT_EQ(prepared.media, 2);
    EXPECT_THAT(namesIn(prepared.directory / "media"), ElementsAre("second.jpg", "seven.jpg"));
    EXPECT_EQ(readFile(prepared.directory / "media" / "seven.jpg"), "seven");
    EXPECT_EQ(readFile(prepared.directory / "media" / "second.jpg"), "second");
}

TEST_F(AnkiImportTest, EntryCountLimit) {
    std::vector<RawZipItem> items;
    for (int index = 0; index < 100000; ++index)
        items.push_back({"e" + std::to_string(index), ""});
    writeRawZip(package, items);
    // Passes the count (and every entry check), then finds no collection.
    expectFailure(Kind::noCollectionEntry, "Choose an Anki .colpkg or .apkg export containing a collection.");

    items.push_back({"collection.anki2", legacyDatabase()});
    writeRawZip(package, items);
    expectFailure(Kind::tooManyFiles, "This export contains too many files.");
}

TEST_F(AnkiImportTest, DeclaredSizeLimits) {
    const char* noCollection = "Choose an Anki .colpkg or .apkg export containing a collection.";
    writeRawZip(package, {{"big", "x", 2'000'000'000u}});
    expectFailure(Kind::noCollectionEntry, noCollection);

    writeRawZip(package, {{"big", "x", 2'000'000'001u}});
    expectFailure(Kind::invalidEntry, "This export contains an invalid or oversized file.");

    std::vector<RawZipItem> twentyGigabytes;
    for (int index = 0; index < 10; ++index)
        twentyGigabytes.push_back({std::to_string(index), "x", 2'000'000'000u});
    writeRawZip(package, twentyGigabytes);
    expectFailure(Kind::noCollectionEntry, noCollection);

    twentyGigabytes.push_back({"one more", "x", 1u});
    writeRawZip(package, twentyGigabytes);
    expectFailure(Kind::packageTooLarge, "This export is larger than 20 GB.");
}

TEST_F(AnkiImportTest, InvalidEntriesFailEvenWhenNeverRead) {
    struct Case {
        const char* name;
        std::vector<RawZipItem> extra;
    };
    const Case cases[] = {
        {"folder by its slash", {{"pictures/", "", std::nullopt, std::nullopt, 040755}}},
        {"folder by its mode", {{"pictures", "", std::nullopt, std::nullopt, 040755}}},
        {"link", {{"link", "../../outside", std::nullopt, std::nullopt, 0120777}}},
        {"named pipe", {{"pipe", "", std::nullopt, std::nullopt, 010644}}},
        {"entry in a folder", {{"pictures/a.jpg", "a"}}},
        {"absolute path", {{"/tmp/evil", "a"}}},
        {"parent folder", {{"../evil", "a"}}},
        {"two dots", {{"..", "a"}}},
        {"leading dot", {{".hidden", "a"}}},
        {"backslash", {{"a\\b", "a"}}},
        {"colon", {{"c:evil", "a"}}},
        {"repeated name", {{"meta", "a"}, {"meta", "b"}}},
        {"repeated collection", {{"collection.anki2", "again"}}},
        {"canonically equal names", {{"caf\xc3\xa9", "a"}, {"cafe\xcc\x81", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRawPackage(c.extra);
        expectFailure(Kind::invalidEntry, "This export contains an invalid or oversized file.");
    }
    // libzip reads a NUL inside a stored name as a space, so it never reaches a path.
    writeRawPackage({{std::string("0\0/../x", 7), "a"}});
    expectFailure(Kind::invalidEntry, "This export contains an invalid or oversized file.");
}

TEST_F(AnkiImportTest, PackageWithoutCollectionEntry) {
    writeZip(package,
             {{"meta", ProtoEncoder().varint(1, 3).data()}, {"media", "{}"}, {"collection.anki22", "x"}});
    expectFailure(Kind::noCollectionEntry, "Choose an Anki .colpkg or .apkg export containing a collection.");
}

TEST_F(AnkiImportTest, EntriesThatBreakTheirDirectoryRecordFailTheIntegrityCheck) {
    const char* text = "The export failed its integrity check.";
    std::string database = legacyDatabase();
    struct Case {
        const char* name;
        std::vector<RawZipItem> items;
    };
    const Case cases[] = {
        {"collection with a wrong CRC", {{"collection.anki2", database, std::nullopt, 0x12345678u}}},
        {"collection larger than declared",
         {{"collection.anki2", database, static_cast<std::uint32_t>(database.size() - 4096)}}},
        {"collection smaller than declared",
         {{"collection.anki2", database, static_cast<std::uint32_t>(database.size() + 10)}}},
        {"media file with a wrong CRC",
         {{"collection.anki2", database}, {"media", R"({"0":"a.jpg"})"}, {"0", "picture", std::nullopt, 1u}}},
        {"media map larger than declared",
         {{"collection.anki2", database}, {"media", R"({"0":"a.jpg"})", 3u}, {"0", "picture"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRawZip(package, c.items);
        expectFailure(Kind::integrityCheckFailed, text);
    }
}

TEST_F(AnkiImportTest, LegacyMediaMapFailures) {
    const char* unsafe = "The export contains a missing, duplicate, or unsafe media file.";
    struct Case {
        const char* name;
        std::string map;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"names differing in case", R"({"0":"a.jpg","1":"A.JPG"})", Kind::unsafeMediaFile, unsafe},
        {"composed and decomposed accents", "{\"0\":\"caf\xc3\xa9.jpg\",\"1\":\"cafe\xcc\x81.jpg\"}",
         Kind::unsafeMediaFile, unsafe},
        {"missing entry", R"({"0":"a.jpg","5":"b.jpg"})", Kind::unsafeMediaFile, unsafe},
        {"two dots", R"({"0":".."})", Kind::unsafeMediaFile, unsafe},
        {"slash", R"({"0":"sub/a.jpg"})", Kind::unsafeMediaFile, unsafe},
        {"absolute", R"({"0":"/tmp/a.jpg"})", Kind::unsafeMediaFile, unsafe},
        {"backslash", R"({"0":"a\\b.jpg"})", Kind::unsafeMediaFile, unsafe},
        {"colon", R"({"0":"a:b.jpg"})", Kind::unsafeMediaFile, unsafe},
        {"NUL", R"({"0":"a\u0000b.jpg"})", Kind::unsafeMediaFile, unsafe},
        {"leading dot", R"({"0":".bashrc"})", Kind::unsafeMediaFile, unsafe},
        {"empty name", R"({"0":""})", Kind::unsafeMediaFile, unsafe},
        {"value that is a number", R"({"0":5})", Kind::invalidMediaMap, "Invalid media map."},
        {"array", R"(["a.jpg"])", Kind::invalidMediaMap, "Invalid media map."},
        {"string", R"("a.jpg")", Kind::invalidMediaMap, "Invalid media map."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeZip(package, {{"collection.anki2", legacyDatabase()}, {"media", c.map}, {"0", "a"}, {"1", "b"}});
        expectFailure(c.kind, c.text);
    }

    writeZip(package, {{"collection.anki2", legacyDatabase()}, {"media", "not json"}});
    EXPECT_THROW(prepare(), JsonReadError);
    expectNoStaging();
}

TEST_F(AnkiImportTest, ModernMediaMapFailures) {
    std::string database = zstdCompressed(ankiDatabaseBytes(sampleCollection(), AnkiSchema::modern));
    struct Case {
        const char* name;
        std::string map;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"entry without a name", ProtoEncoder().message(1, ProtoEncoder().varint(2, 3)).data(),
         Kind::invalidMediaMap, "Invalid media map."},
        {"name that is not UTF-8", ProtoEncoder().message(1, ProtoEncoder().bytes(1, "a\xff.jpg")).data(),
         Kind::invalidMediaMap, "Invalid media map."},
        {"truncated map", ProtoEncoder().raw("\x0a\x10\x0a").data(), Kind::truncatedMetadata,
         "Truncated export metadata."},
        {"entry that is no message", ProtoEncoder().bytes(1, "\x0b").data(), Kind::unsupportedMetadata,
         "Unsupported export metadata."},
        {"duplicate names", modernMediaMap({{"A.jpg", "a", 0}, {"a.JPG", "a", 0}}), Kind::unsafeMediaFile,
         "The export contains a missing, duplicate, or unsafe media file."},
        {"entry number without an entry", modernMediaMap({{"a.jpg", "a", 12}}), Kind::unsafeMediaFile,
         "The export contains a missing, duplicate, or unsafe media file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeZip(
            package,
            {{"collection.anki21b", database}, {"media", zstdCompressed(c.map)}, {"0", zstdCompressed("a")}});
        expectFailure(c.kind, c.text);
    }
}

TEST_F(AnkiImportTest, DamagedZstdStreams) {
    std::string compressed = zstdCompressed(ankiDatabaseBytes(sampleCollection(), AnkiSchema::modern));
    struct Case {
        const char* name;
        std::string collection;
        Kind kind;
        const char* text;
    };
    std::string garbage = compressed;
    garbage[0] = 'X'; // not a zstd frame, behind a correct CRC-32
    const Case cases[] = {
        {"empty stream", "", Kind::incompleteCompressedData, "The compressed export is incomplete."},
        {"stream cut short", compressed.substr(0, compressed.size() / 2), Kind::incompleteCompressedData,
         "The compressed export is incomplete."},
        {"one byte short", compressed.substr(0, compressed.size() - 1), Kind::incompleteCompressedData,
         "The compressed export is incomplete."},
        {"rejected data", garbage, Kind::damagedCompressedData, "The compressed export is damaged."},
        {"raw database where zstd belongs", ankiDatabaseBytes(sampleCollection(), AnkiSchema::modern),
         Kind::damagedCompressedData, "The compressed export is damaged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeZip(package, {{"collection.anki21b", c.collection}});
        expectFailure(c.kind, c.text);
    }
    // A media file of a modern package is zstd too.
    writeZip(package, {{"collection.anki21b", compressed},
                       {"media", zstdCompressed(modernMediaMap({{"a.jpg", "a", std::nullopt}}))},
                       {"0", "raw bytes"}});
    expectFailure(Kind::damagedCompressedData, "The compressed export is damaged.");
}

TEST_F(AnkiImportTest, InflateStreamsLargeInputAndStopsAtItsLimit) {
    // Incompressible bytes make a compressed file of several input chunks.
    std::mt19937 random(7);
    std::string bytes(600'000, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    fs::path source = work.path() / "source.zst";
    writeFileAtomically(source, zstdCompressed(bytes) + zstdCompressed("and a second frame"));

    fs::path exact = work.path() / "exact";
    AnkiImport::detail::inflate(source, exact, bytes.size() + 18);
    EXPECT_EQ(readFile(exact), bytes + "and a second frame");

    try {
        AnkiImport::detail::inflate(source, work.path() / "over", bytes.size() + 17);
        ADD_FAILURE() << "inflated past the limit";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind, Kind::decompressedFileTooLarge);
        EXPECT_STREQ(failure.what(), "A decompressed file exceeds 2 GB.");
    }
}

TEST_F(AnkiImportTest, AMediaMapNamingOneEntryTwiceIsRefused) {
    const char* unsafe = "The export contains a missing, duplicate, or unsafe media file.";
    writeZip(package, {{"collection.anki2", legacyDatabase()}, {"media", R"({"0":"a.jpg"})"}, {"0", "a"}});
    ASSERT_NO_THROW(prepare());
    fs::remove_all(parent);
    // In the modern map the entry's field 255 can name one ZIP entry from any number of files.
    ProtoEncoder map;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        map.message(1, ProtoEncoder().bytes(1, name).varint(255, 0));
    std::vector<ZipItem> items = {{"collection.anki21b", zstdCompressed(ankiDatabaseBytes(sampleCollection(), AnkiSchema::modern))},
                                  {"media", zstdCompressed(map.data())},
                                  {"0", zstdCompressed("a")}};
    writeZip(package, items);
    expectFailure(Kind::unsafeMediaFile, unsafe);
}

TEST_F(AnkiImportTest, StaleStagingFoldersAreSweptAndLiveOnesKept) {
    writePackage(package, sampleCollection(), PackageLayout::anki2, sampleMedia);
    // What a killed import leaves: a staging folder that no process holds.
    fs::create_directories(parent / "import-KILLED" / "media");
    writeFileAtomically(parent / "import-KILLED" / "source.anki2", "half");
    fs::create_directories(parent / "empty-KILLED");
    fs::create_directories(parent / "notes");
    fs::create_directories(work.path() / "elsewhere");
    fs::create_directory_symlink(work.path() / "elsewhere", parent / "import-LINK");
    PreparedCollection live = prepare();
    PreparedCollection second = prepare();
    EXPECT_TRUE(fs::exists(live.directory));
    EXPECT_TRUE(fs::exists(second.directory));
    EXPECT_FALSE(fs::exists(parent / "import-KILLED"));
    EXPECT_FALSE(fs::exists(parent / "empty-KILLED"));
    EXPECT_TRUE(fs::exists(parent / "notes"));
    EXPECT_TRUE(fs::exists(work.path() / "elsewhere"));
    // Once the staged value is gone, its folder is a leftover like any other.
    const fs::path released = live.directory;
    live = PreparedCollection();
    AnkiImport::sweepStaging(parent);
    EXPECT_FALSE(fs::exists(released));
    EXPECT_TRUE(fs::exists(second.directory));
}

TEST_F(AnkiImportTest, AnAllocationFailureIsReportedAsNotEnoughMemory) {
    writePackage(package, sampleCollection(), PackageLayout::anki2, sampleMedia);
    auto exhausted = [](ImportDatabase&) -> AnkiImport::Converted { throw std::bad_alloc(); };
    try {
        AnkiImport::prepare(package, parent, exhausted);
        ADD_FAILURE() << "prepared";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind, Kind::outOfMemory);
        EXPECT_STREQ(failure.what(), "Not enough memory to import.");
    }
    expectNoStaging();
}

TEST_F(AnkiImportTest, CollectionThatIsNoDatabase) {
    writeZip(package, {{"collection.anki21", std::string(10000, 'z')}});
    expectFailure(Kind::databaseUnopenable, "The exported collection could not be opened.");
}

// The media unpack while the collection converts; a package where both fail
// reports the conversion's failure, whichever ends first, and leaves nothing.
TEST_F(AnkiImportTest, AConversionFailureOutranksAMediaFailure) {
    writeZip(package, {{"collection.anki2", legacyDatabase()}, {"media", R"({"0":"a.jpg","1":"A.JPG"})"},
                       {"0", "a"}, {"1", "b"}});
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow);
        auto failing = [slow](ImportDatabase&) -> AnkiImport::Converted {
            // Failing after the media have failed, or before they start.
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            throw ImportFailure(Kind::noCollection);
        };
        try {
            AnkiImport::prepare(package, parent, failing);
            ADD_FAILURE() << "prepared";
        } catch (const ImportFailure& failure) {
            EXPECT_EQ(failure.kind, Kind::noCollection) << failure.what();
        }
        expectNoStaging();
    }
    // The media alone fail as before.
    expectFailure(Kind::unsafeMediaFile, "The export contains a missing, duplicate, or unsafe media file.");
}

// The check of the bundle runs beside its write: it sees the bytes written,
// and its failure, the one reported, leaves nothing.
TEST_F(AnkiImportTest, TheBundleIsCheckedAsItIsWritten) {
    writePackage(package, sampleCollection(), PackageLayout::anki21b, sampleMedia);
    std::string checked;
    const PreparedCollection prepared =
        AnkiImport::prepare(package, parent, countingConverter(seen), [&](const std::vector<std::string_view>& bundle) {
            for (std::string_view piece : bundle)
                checked += piece;
        });
    EXPECT_FALSE(checked.empty());
    EXPECT_EQ(readFile(prepared.directory / "bundle.json"), checked);
    fs::remove_all(prepared.directory);

    auto refusing = [](const std::vector<std::string_view>&) { throw ImportFailure(Kind::noCollection); };
    EXPECT_THROW(AnkiImport::prepare(package, parent, countingConverter(seen), refusing), ImportFailure);
    expectNoStaging();

    // The conversion's own check: a collection the store refuses is not staged.
    AnkiCollection far = sampleCollection();
    far.crt = 200'000'000'000; // dates in the year 8307
    writePackage(package, far, PackageLayout::anki21b, sampleMedia);
    EXPECT_THROW(AnkiImport::prepare(package, parent), StoreDataError);
    expectNoStaging();
}

TEST_F(AnkiImportTest, ErrorsOfOthersPassThroughAndLeaveNothing) {
    writePackage(package, sampleCollection(), PackageLayout::anki2, sampleMedia);
    auto failing = [](ImportDatabase&) -> AnkiImport::Converted { throw ImportFailure(Kind::noCollection); };
    try {
        AnkiImport::prepare(package, parent, failing);
        ADD_FAILURE() << "prepared";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind, Kind::noCollection);
        EXPECT_STREQ(failure.what(), "This export has no collection.");
    }
    expectNoStaging();

    writeFileAtomically(package, "this is no zip archive");
    try {
        prepare();
        ADD_FAILURE() << "prepared";
    } catch (const ZipError& error) {
        EXPECT_EQ(error.kind, ZipError::Kind::unreadableArchive);
    }
    expectNoStaging();

    fs::remove(package);
    EXPECT_THROW(prepare(), ZipError);
    expectNoStaging();

    // A FIFO or an endless device in place of the package is refused, never read.
    ASSERT_EQ(::mkfifo(package.c_str(), 0600), 0);
    EXPECT_THROW(prepare(), ZipError);
    fs::remove(package);
    fs::create_symlink("/dev/zero", package);
    EXPECT_THROW(prepare(), ZipError);
    expectNoStaging();
}

// Real packages made by Anki versions, read in place.
TEST_F(AnkiImportTest, RealPackagesUnpack) {
    if (!fs::exists(fixtures / "anki_media.apkg")) GTEST_SKIP() << "no Anki fixtures at " << fixtures;
    struct Case {
        const char* file;
        bool modern;
        std::int64_t cards;
        std::int64_t reviews;
        std::int64_t decks;
        std::map<std::string, std::uintmax_t> media; // name to size
    };
    const Case cases[] = {
        {"anki_media.apkg", false, 1, 0, 1, {{"foo.wav", 4}}},
        {"anki_diffmodeltemplates-1.apkg",
         false,
         1,
         0,
         2,
         {{"_IncrementalReadingExtension.dat", 7009}, {"_ViewSizeAdjustAddon.dat", 387}}},
        {"srs_mixed-legacy-2.apkg",
         false,
         13,
         26,
         2,
         {{"paste-ab21b25dd3e4ba4af2a1d8bdfa4c47455e53abac.jpg", 10701}}},
        {"srs_empty-latest.apkg", true, 0, 0, 1, {}},
        {"srs_empty-legacy-2.colpkg", false, 0, 0, 1, {}},
        {"ankidroid_templates.apkg", false, 146, 102, 11, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        package = fixtures / c.file;
        seen = Seen();
        PreparedCollection prepared = prepare();
        EXPECT_EQ(seen.modern, c.modern);
        EXPECT_EQ(prepared.cards, c.cards);
        EXPECT_EQ(prepared.reviews, c.reviews);
        EXPECT_EQ(prepared.decks, c.decks);
        EXPECT_EQ(prepared.media, static_cast<std::int64_t>(c.media.size()));
        std::map<std::string, std::uintmax_t> media;
        for (const auto& entry : fs::directory_iterator(prepared.directory / "media")) {
            media[entry.path().filename().string()] = entry.file_size();
        }
        EXPECT_EQ(media, c.media);
        EXPECT_THAT(namesIn(prepared.directory), ElementsAre("bundle.json", "media", "source.anki2"));
        fs::remove_all(prepared.directory);
    }
}

} // namespace
} // namespace vellorin
