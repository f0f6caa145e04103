/*
 * Checks what a device shows of itself to the others: its lasting id and name, its JSON record in
 * the shared folder, the README placed there and the wording of sync errors. The identity tests
 * replace the computer's name and the random number with fixed ones, so that whole ids can be
 * written out. Most of them load twice from one folder: the first call makes and saves the
 * identity, and a later one must read it back whatever its own sources say. Files are damaged or
 * blocked on purpose to show when a new identity is made and when an error is thrown.
 */
#include "core/log/DeviceIdentity.hpp"

#include "core/base/Files.hpp"
#include "core/log/DeviceRecord.hpp"
#include "core/log/SyncError.hpp"
#include "core/sync/SharedReadme.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

// Both values are captured by copy, so the sources stay valid after this returns. An empty name
// stands for a computer that gives none, and the default number becomes the id ending 1f3a9c0e.
DeviceIdentity::Sources named(std::optional<std::string> name, uint32_t random = 0x1f3a9c0e) {
    return {[name] { return name; }, [random] { return random; }};
}

TEST(DeviceIdentityTest, MadeOnceFromTheComputerNameThenReadBack) {
    TemporaryFolder folder;
    const fs::path support = folder.path() / "support";
    // The support folder does not exist yet, so load has to create it. The id uses the slug, while
    // the name keeps its capitals and brackets.
    DeviceIdentity made = DeviceIdentity::load(support, named("Atelier iMac (2)"));
    EXPECT_EQ(made, (DeviceIdentity{"atelier-imac-2-1f3a9c0e", "Atelier iMac (2)"}));
    // Another name and number are ignored once an identity is saved: renaming the computer must
    // not turn it into a new device.
    EXPECT_EQ(DeviceIdentity::load(support, named("Other", 7)), made);

    // Uses the real computer's name and random source, so only the form can be checked: a slug, a
    // dash and eight hex digits.
    DeviceIdentity system = DeviceIdentity::load(folder.path() / "other");
    EXPECT_TRUE(std::regex_match(system.deviceID, std::regex("[a-z0-9-]+-[0-9a-f]{8}"))) << system.deviceID;
}

TEST(DeviceIdentityTest, Slugs) {
    struct Case {
        const char* name;
        const char* computer;
        // Each run of characters other than ASCII letters and digits becomes one dash, with none
        // at either end. In the third case the curly apostrophe and É form one run, giving d-lise.
        // A name with nothing left falls back to computer.
        const char* slug;
    } cases[] = {
        {"capitals become small letters", "MacBook PRO", "macbook-pro"},
        {"runs and ends", "--Mon  Mac!!", "mon-mac"},
        {"accented letters separate", "Bureau d’Élise", "bureau-d-lise"},
        {"nothing left", "Ωμέγα", "computer"},
        {"digits stay", "R2 D2", "r2-d2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceIdentity::slug(c.computer), c.slug);
    }
}

TEST(DeviceIdentityTest, NamelessComputerAndDamagedFile) {
    TemporaryFolder folder;
    // The number is padded to eight digits, so 0xabc gives 00000abc.
    EXPECT_EQ(DeviceIdentity::load(folder.path(), named(std::nullopt, 0xabc)),
              (DeviceIdentity{"computer-00000abc", "Computer"}));

    // The id is usable but the name is missing, which makes the whole file invalid: kept is
    // dropped and both fields are made anew.
    writeFileAtomically(folder.path() / "device.json", R"({"deviceID":"kept"})");
    EXPECT_EQ(DeviceIdentity::load(folder.path(), named("New / name", 1)).deviceID, "new-name-00000001");
    // Written with "/" escaped, as the device files are.
    EXPECT_EQ(readFile(folder.path() / "device.json"),
              R"({"deviceID":"new-name-00000001","name":"New \/ name"})");
    // The new identity was saved, so the name x is ignored and the escaped slash reads back as a
    // plain one.
    EXPECT_EQ(DeviceIdentity::load(folder.path(), named("x")).name, "New / name");

    // An id that could not name this device's files is as good as none: a new one replaces it.
    for (const char* id : {"", "../../escape", ".hidden", "a/b"}) {
        SCOPED_TRACE(id);
        // Written again in every round, since the load before it has replaced the bad id with a
        // good one.
        writeFileAtomically(folder.path() / "device.json",
                            R"({"deviceID":")" + std::string(id) + R"(","name":"Atelier"})");
        EXPECT_EQ(DeviceIdentity::load(folder.path(), named("Atelier", 2)).deviceID, "atelier-00000002");
    }
}

TEST(DeviceIdentityTest, UnwritableSupportFolderStillGivesAnIdentity) {
    TemporaryFolder folder;
    writeFileAtomically(folder.path() / "file", "");
    // The parent is a regular file, so this folder can never be created, whatever rights the test
    // runs with.
    const fs::path support = folder.path() / "file" / "support";
    EXPECT_EQ(DeviceIdentity::load(support, named("A", 1)).deviceID, "a-00000001");
    // Nothing could be saved by the first load, so the second makes another id from its own
    // number.
    EXPECT_EQ(DeviceIdentity::load(support, named("A", 2)).deviceID, "a-00000002");
}

TEST(DeviceIdentityTest, PlainIds) {
    for (const char* id : {"mac-1f3a9c0e", "a", "a.b", "x..y"})
        EXPECT_TRUE(isPlainDeviceID(id)) << id;
    // The last id holds a NUL byte and needs its length given; as a plain C string it would end at
    // a, which is accepted. Dots inside a name are fine, but not at its start.
    for (std::string id : {std::string(), std::string(".hidden"), std::string(".."), std::string("a/b"),
                           std::string("../x"), std::string("a\0b", 3)})
        EXPECT_FALSE(isPlainDeviceID(id)) << id;
}

TEST(DeviceRecordTest, Coding) {
    // The two empty optionals are left out of the JSON rather than written as null. Keys come out
    // in alphabetical order, and the time keeps its .0 while the count is a plain integer.
    DeviceRecord pushed{"desk-1", "Desk/Top", "linux", 1700000000.0, 12, std::nullopt, std::nullopt};
    EXPECT_EQ(
        encodeJson(pushed),
        R"({"deviceID":"desk-1","entryCount":12,"lastPush":1700000000.0,"name":"Desk\/Top","platform":"linux"})");
    EXPECT_EQ(decodeDeviceRecord(encodeJson(pushed)), pushed);
    DeviceRecord merged = pushed;
    merged.available = 3;
    // False must come back as false and not as absent, which is a different value here.
    merged.unreadable = false;
    EXPECT_EQ(decodeDeviceRecord(encodeJson(merged)), merged);

    // A null optional reads as absent, an unknown key is skipped, and a time written as an integer
    // is accepted.
    EXPECT_EQ(decodeDeviceRecord(R"({"deviceID":"d","name":"n","platform":"p","lastPush":1,"entryCount":2,)"
                                 R"("available":null,"extra":[1]})"),
              (DeviceRecord{"d", "n", "p", 1, 2, std::nullopt, std::nullopt}));
    // A missing required field, a fractional count, a number in place of a boolean and text that
    // is not JSON each give no record at all, rather than a partly filled one or an exception.
    for (const char* bad :
         {R"({"deviceID":"d","name":"n","platform":"p","entryCount":2})",
          R"({"deviceID":"d","name":"n","platform":"p","lastPush":1,"entryCount":2.5})",
          R"({"deviceID":"d","name":"n","platform":"p","lastPush":1,"entryCount":2,"unreadable":1})",
          "not json"})
        EXPECT_EQ(decodeDeviceRecord(bad), std::nullopt) << bad;
}

TEST(Readme, WrittenWhenMissingOrDifferentLeftAloneWhenIdentical) {
    const std::string_view text = SharedReadme::text();
    // Counted in bytes, so the long dash in the title counts as three. Any edit to the text has to
    // update this number and the line count below.
    EXPECT_EQ(text.size(), 3384u);
    // The platform word in the text names this machine, not the one it was written on.
    EXPECT_NE(text.find("in the Anki file on the computer."), std::string_view::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 54);
    EXPECT_TRUE(text.starts_with("Veruduva — review data\n======================\n\n"));
    EXPECT_TRUE(text.ends_with("reviews are facts, and facts\ndo not conflict."));

    TemporaryFolder folder;
    const fs::path file = folder.path() / "README.txt";
    SharedReadme::writeIfNeeded(folder.path());
    EXPECT_EQ(readFile(file), text);

    // Replacing a file through a temporary one gives it a new inode, so an unchanged inode shows
    // that the second call wrote nothing.
    struct stat before {};
    ::stat(file.c_str(), &before);
    SharedReadme::writeIfNeeded(folder.path());
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A single extra newline is enough of a difference for the text to be put back.
    writeFileAtomically(file, std::string(text) + "\n");
    SharedReadme::writeIfNeeded(folder.path());
    EXPECT_EQ(readFile(file), text);

    writeFileAtomically(folder.path() / "plain", "");
    // A regular file stands where the folder should be, so the write fails and the error reaches
    // the caller.
    EXPECT_THROW(SharedReadme::writeIfNeeded(folder.path() / "plain"), FileError);
}

TEST(SyncErrorTest, TextsAndKinds) {
    EXPECT_EQ(std::string(SyncError::appendFailed("No space left on device").what()),
              "Could not append to the review log: No space left on device.");
    // The count expected comes first, then the count read back.
    EXPECT_EQ(std::string(SyncError::verificationFailed(120, 0).what()),
              "Backup verification failed: expected 120 reviews, read back 0.");
    EXPECT_EQ(std::string(SyncError::noSyncFolder().what()),
              "No backup folder configured (the shared folder unavailable).");
    EXPECT_EQ(std::string(SyncError::localUnreadable().what()),
              "This computer's review log could not be read; nothing was changed.");
    EXPECT_EQ(SyncError::localUnreadable().kind(), SyncError::Kind::localUnreadable);
    EXPECT_EQ(SyncError::verificationFailed(1, 2).kind(), SyncError::Kind::verificationFailed);
}

} // namespace
} // namespace vellorin
