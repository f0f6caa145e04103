#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    TemporaryFolder folder;
    fs::path file = folder.path() / "sub" / "settings.json";
    writeFileAtomically(file, "first");
    writeFileAtomically(file, "second, longer");
    EXPECT_EQ(readFile(file), "second, longer");
    size_t entries = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(file.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(Files, AtomicWriteAppliesMode) {
    TemporaryFolder folder;
    fs::path file = folder.path() / "secret";
    writeFileAtomically(file, "x", 0600);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Files, FailureThrowsAndKeepsTheOldFile) {
    TemporaryFolder folder;
    fs::path file = folder.path() / "kept";
    writeFileAtomically(file, "old");
    // A folder that cannot be made, whatever the rights: its parent is a file.
    EXPECT_THROW(writeFileAtomically(file / "child", "new"), FileError);
    // Renaming over a folder fails after the bytes were written.
    fs::create_directory(folder.path() / "dir");
    EXPECT_THROW(writeFileAtomically(folder.path() / "dir", "new"), FileError);
    EXPECT_EQ(readFile(file), "old");
    size_t entries = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST(Files, MissingFile) {
    TemporaryFolder folder;
    EXPECT_EQ(readFileIfExists(folder.path() / "none"), std::nullopt);
    try {
        readFile(folder.path() / "none");
        FAIL();
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("none: No such file or directory"), std::string::npos);
    }
}

TEST(Files, TemporaryFolderIsPrivateAndRemoved) {
    fs::path kept;
    {
        TemporaryFolder folder("probe-");
        kept = folder.path();
        writeFileAtomically(kept / "a" / "b", "x");
        struct stat info {};
        ASSERT_EQ(::stat(kept.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(kept.filename().string().rfind("probe-", 0), 0u);
    }
    EXPECT_FALSE(fs::exists(kept));
}

} // namespace
} // namespace vellorin

namespace vellorin {
namespace {

// A FIFO, a device and a folder are refused at once, never read or waited on;
// a link is followed only when asked.
TEST(Files, ReadsOnlyRegularFiles) {
    TemporaryFolder folder;
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = folder.path() / "zero";
    fs::create_symlink("/dev/zero", zero);
    const fs::path real = folder.path() / "real";
    writeFileAtomically(real, "bytes");
    const fs::path link = folder.path() / "link";
    fs::create_symlink(real, link);

    struct Case {
        fs::path path;
        Links links;
    };
    for (const Case& hostile : {Case{fifo, Links::follow}, Case{zero, Links::follow}, Case{folder.path(), Links::follow},
                                Case{link, Links::refuse}, Case{zero, Links::refuse}}) {
        SCOPED_TRACE(hostile.path.string());
        EXPECT_THROW(readFileIfExists(hostile.path, hostile.links), IrregularFileError);
        EXPECT_THROW(openForAppending(hostile.path, 0600, hostile.links), IrregularFileError);
    }
    EXPECT_EQ(readFile(link), "bytes");
    EXPECT_EQ(readFile(real, Links::refuse), "bytes");
    // A dangling link is not made into a file through.
    fs::create_symlink(folder.path() / "elsewhere", folder.path() / "dangling");
    EXPECT_THROW(openForAppending(folder.path() / "dangling", 0600, Links::refuse), IrregularFileError);
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
}

TEST(Files, AFileLargerThanTheReadLimitIsRefusedBeforeItIsRead) {
    TemporaryFolder folder;
    const fs::path sparse = folder.path() / "sparse";
    {
        FileDescriptor fd(::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(maximumReadBytes + 1)), 0);
    }
    EXPECT_THROW(readFileIfExists(sparse), IrregularFileError);
    // Streaming readers still open it.
    EXPECT_GE(openForReading(sparse).get(), 0);
}

} // namespace
} // namespace vellorin

namespace vellorin {
namespace {

// The process's umask as the kernel holds it, read without setting it.
mode_t currentUmask() {
    const std::string status = readFile("/proc/self/status");
    const size_t at = status.find("Umask:");
    return at == std::string::npos ? 0777 : static_cast<mode_t>(std::stoul(status.substr(at + 6), nullptr, 8));
}

// Another thread that makes a file while a write is under way must still get
// the umask: the writer never sets it, not even for a moment.
TEST(Files, AtomicWritesNeverChangeTheUmask) {
    const mode_t before = ::umask(022);
    TemporaryFolder folder;
    std::atomic<bool> done{false};
    std::atomic<int> cleared{0};
    std::thread watcher([&] {
        while (!done)
            if (currentUmask() != 022) ++cleared;
    });
    {
        // Without the disk's syncs the writes come fast, so a moment without the umask would be seen.
        const SyncCallsOverride noSyncs({[](int) { return 0; }, [](int) { return 0; }});
        for (int i = 0; i < 400; ++i) writeFileAtomically(folder.path() / "file", "x", 0666);
    }
    done = true;
    watcher.join();
    ::umask(before);
    EXPECT_EQ(cleared, 0);
    struct stat info {};
    ASSERT_EQ(::stat((folder.path() / "file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

} // namespace
} // namespace vellorin

#include "tests/core/base/SyncRecorder.hpp"

namespace vellorin {
namespace {

// A power cut after the rename must find the new bytes, and the new name: the
// file is synced while the target still holds the old bytes, the folder once
// the target holds the new ones.
TEST(Files, AtomicWriteSyncsTheFileBeforeItsRenameAndTheFolderAfter) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "settings.json";
    writeFileAtomically(file, "old");
    testing::SyncRecorder syncs([&] { return readFile(file); });
    writeFileAtomically(file, "new");
    ASSERT_EQ(syncs.calls.size(), 2u);
    const auto& bytes = syncs.calls[0];
    EXPECT_EQ(bytes.name, "fsync");
    EXPECT_EQ(bytes.path.parent_path(), folder.path());
    EXPECT_NE(bytes.path, file); // the temporary, before its rename
    EXPECT_EQ(bytes.held, "new");
    EXPECT_EQ(bytes.seen, "old");
    const auto& entries = syncs.calls[1];
    EXPECT_EQ(entries.name, "fsync");
    EXPECT_EQ(entries.path, folder.path());
    EXPECT_EQ(entries.held, std::nullopt);
    EXPECT_EQ(entries.seen, "new");
}

// A scratch file is replaced whole, as any, without waiting for the disk.
TEST(Files, AScratchWriteReplacesTheFileWithoutASync) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "page.html";
    writeFileAtomically(file, "old");
    testing::SyncRecorder syncs;
    writeFileAtomically(file, "new", WriteOptions{.durability = Durability::scratch});
    EXPECT_TRUE(syncs.calls.empty());
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// A file the disk would not take is a failed write: the old file stays.
TEST(Files, AFailedSyncFailsTheWriteAndKeepsTheOldFile) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "kept";
    writeFileAtomically(file, "old");
    testing::SyncRecorder syncs;
    syncs.failWith = EIO;
    try {
        writeFileAtomically(file, "new");
        FAIL() << "a write the disk refused reported success";
    } catch (const FileError& error) {
        EXPECT_EQ(error.systemError, EIO);
    }
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// A checked copy: the check reads the synced bytes of the copy before it has
// the name, and a check that fails, like a sync that fails, leaves the old file.
TEST(Files, ACheckedCopyTakesTheNameOnlyOnceItsBytesAreSyncedAndTheCheckHolds) {
    TemporaryFolder folder;
    const fs::path source = folder.path() / "log", target = folder.path() / "copy";
    const std::string bytes(3 << 20, 'x');
    writeFileAtomically(source, bytes + "not copied");
    const FileDescriptor from = openForReading(source);
    struct Case {
        std::string name;
        bool checkHolds;
        int syncFails;
        std::string expected;
    };
    for (const Case& c : {Case{"check holds", true, 0, bytes}, Case{"check fails", false, 0, "old"},
                          Case{"sync fails", true, EIO, "old"}}) {
        SCOPED_TRACE(c.name);
        writeFileAtomically(target, "old");
        testing::SyncRecorder syncs([&] { return readFile(target); });
        syncs.failWith = c.syncFails;
        std::string checked;
        const auto check = [&](int copy) {
            checked.resize(bytes.size() + 1);
            checked.resize(static_cast<size_t>(std::max<ssize_t>(readAt(copy, checked.data(), checked.size(), 0), 0)));
            EXPECT_EQ(readFile(target), "old"); // not named yet
            if (!c.checkHolds) throw std::runtime_error("does not hold");
        };
        bool failed = false;
        try {
            copyFileAtomically(from.get(), bytes.size(), target, WriteOptions{}, check);
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.expected == "old");
        EXPECT_EQ(checked, bytes);
        EXPECT_EQ(readFile(target), c.expected);
        ASSERT_FALSE(syncs.calls.empty());
        EXPECT_EQ(syncs.calls[0].held, bytes);
        EXPECT_EQ(syncs.calls[0].seen, "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
    }
}

} // namespace
} // namespace vellorin
