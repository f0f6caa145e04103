// Whole-file reading and writing, private temporary folders.
//
// Whole files are replaced atomically: the bytes go to a temporary file in the
// same folder, which is then renamed over the target, so a reader sees the old
// file or the new one, never half of either. JSON Lines files are appended to
// through ReviewLog::appendRaw only, not here.
#pragma once

#include <vector>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vellorin {

struct FileError : std::runtime_error {
    explicit FileError(const std::string& what, int systemError = 0)
        : std::runtime_error(what), systemError(systemError) {}
    int systemError; // the errno value behind it, 0 when none
};

// A path that names something other than a regular file of a bounded size: a
// FIFO, a device, a folder, a file too large to read whole, or a symbolic link
// where none is followed.
struct IrregularFileError : FileError {
    using FileError::FileError;
};

// The most bytes a file read whole may hold: far above any real collection, log
// or setting, so that a crafted file cannot exhaust memory.
inline constexpr std::uint64_t maximumReadBytes = std::uint64_t{1} << 30;

// Whether the last step of a path may be a symbolic link. Files of the shared
// folder are written by other machines and people, so they are read only as
// themselves: a link placed there could reach any file of the user.
enum class Links { follow, refuse };

// Whether a write waits for the disk before it returns.
enum class Durability {
    synced, // survives a power cut: the file before its rename, its folder after
    // Not synced: a file the program makes again whenever it needs it (a
    // rendered page), which a power cut costs nothing, while a sync on a busy
    // disk can hold its writer for a second. The old file is removed just
    // before the new one takes its name, so a reader may find none meanwhile.
    scratch,
};

// How writeFileAtomically makes its file.
struct WriteOptions {
    mode_t mode = 0600; // before the umask: the learner's files are private by default
    // Missing parent folders are made (0700); without, a missing folder fails
    // the write, so that a folder that vanished (an unmounted share) is not
    // made again on the local disk.
    bool makeFolders = true;
    // Put into the temporary name (".<name>.tmp-<owner>-<letters>"), so that
    // the owner can tell its own leftovers from another writer's.
    std::string_view owner = {};
    Durability durability = Durability::synced;
};

// Replaces `path` with `bytes`. Creates missing parent folders. The new file
// gets `mode` (before the umask). Throws FileError with the system's text.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options);
// The same with the bytes in pieces, written in order.
void writeFileAtomically(const std::filesystem::path& path, const std::vector<std::string_view>& pieces,
                         const WriteOptions& options);

// A file replaced by the first bytes of another in the same way: the copy goes
// to a hidden temporary name, reaches the disk, then takes the name. The bytes
// go from file to file in the kernel, never through the program's memory.
// Replaces `path` with the first `count` bytes of the open file `from` (read
// from its offset 0). Throws FileError with the system's text, also when
// `from` ends before `count` bytes.
void copyFileAtomically(int from, std::uint64_t count, const std::filesystem::path& path,
                        const WriteOptions& options);
// The same, and `check` reads the copy (through a descriptor of its own)
// while it goes to the disk, before it takes the name: a check that throws
// leaves `path` as it was.
void copyFileAtomically(int from, std::uint64_t count, const std::filesystem::path& path,
                        const WriteOptions& options, const std::function<void(int copy)>& check);

// The owner written into a temporary name of writeFileAtomically, or none
// when the name is not one of its temporary names with an owner.
std::optional<std::string_view> temporaryOwner(std::string_view name);

// The hidden name a file is written under before it is renamed to `path`:
// "." + its name + `suffix` beside it, the name shortened at a character
// boundary so that the whole stays within the folder's name limit.
std::filesystem::path temporarySibling(const std::filesystem::path& path, std::string_view suffix);

// The whole file, or none when it does not exist. Only a regular file of at
// most maximumReadBytes is read (IrregularFileError otherwise, never waiting on
// a FIFO). Other failures throw FileError.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path, Links links = Links::follow);

// The whole file; a missing file throws FileError too.
std::string readFile(const std::filesystem::path& path, Links links = Links::follow);

// Copies `from` into a new file `to` (which must not exist) that is 0600
// before its first byte. Throws FileError.
void copyPrivately(const std::filesystem::path& from, const std::filesystem::path& to, Links links = Links::follow);

// The system's text for an errno value ("No such file or directory").
std::string systemErrorText(int errorNumber);

// A folder made with mkdtemp (mode 0700) under `parent` (the system's
// temporary folder when empty), named `prefix` + random letters. Throws FileError.
std::filesystem::path makeTemporaryFolder(std::string_view prefix, const std::filesystem::path& parent = {});

// An open file descriptor closed when the value dies (-1 holds none).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    int get() const { return fd; }
    // Hands the descriptor over; the value no longer closes it.
    int release() {
        int kept = fd;
        fd = -1;
        return kept;
    }

private:
    int fd;
};

// `path` opened for reading, or -1 when it does not exist: a regular file,
// found without blocking. Anything else throws IrregularFileError; other
// failures throw FileError.
FileDescriptor openForReading(const std::filesystem::path& path, Links links = Links::follow);

// `path` opened for appending, made with `mode` (before the umask) when
// missing. As with reading, only a regular file is opened, and opening never
// waits on a FIFO. Throws FileError.
FileDescriptor openForAppending(const std::filesystem::path& path, mode_t mode, Links links = Links::follow);

// Reads `fd` to its end onto `bytes`; IrregularFileError once it passes
// maximumReadBytes (a file that grows while read). `path` names it in errors.
void readToEnd(int fd, const std::filesystem::path& path, std::string& bytes);

// Reads up to `count` bytes at `offset` of `fd` into `into`, fewer only at
// the file's end; how many were read, or -1 with errno set.
ssize_t readAt(int fd, char* into, size_t count, std::uint64_t offset);

// A private temporary folder removed with everything in it when the value dies.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "vellorin-", const std::filesystem::path& parent = {});
    ~TemporaryFolder();
    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }
    // Keeps the folder on disk; the value no longer removes it.
    std::filesystem::path release();

private:
    std::filesystem::path folder;
};

} // namespace vellorin

namespace vellorin {

// Creates `folder` and its missing parents with mode 0700 (before the umask);
// folders that exist keep their mode. Throws FileError with the system's text.
void createPrivateFolders(const std::filesystem::path& folder);

} // namespace vellorin

namespace vellorin {

// The file's content modification time in Unix seconds with fraction; none
// when it cannot be asked.
std::optional<double> modificationTime(const std::filesystem::path& path);

// Room for `more` open files beside those open now: the soft limit of open
// files is raised as far as needed, never past the hard limit.
struct OpenFileRoom {
    bool enough = true;
    std::uint64_t limit = 0; // the files that may be open at once now
    std::uint64_t open = 0;  // the files open before
};
OpenFileRoom makeRoomForOpenFiles(std::uint64_t more);

// --- Facts of files, asked without throwing ------------------------------------

// Whether anything is at `path` (a link counts by what it leads to).
bool present(const std::filesystem::path& path);
// The file's bytes, or none when it is missing or cannot be read; files of
// the shared folder are read only as themselves (Links::refuse).
std::optional<std::string> readQuietly(const std::filesystem::path& path, Links links = Links::refuse);
// The file's size; -1 when missing or unreadable.
std::int64_t sizeOrMinusOne(const std::filesystem::path& path);
// The size of a file (a link followed), or 0.
std::uint64_t sizeOfFile(const std::filesystem::path& file);
// The size of an open file, or 0.
std::uint64_t sizeOf(int fd);
// Whether the first `count` bytes of two open files are the same, read
// through `block`; false also on a read error.
bool sameStart(int a, int b, std::uint64_t count, std::vector<char>& block);
// Whether the first bytes of an open file are `bytes`; false also on a read error.
bool sameStart(int fd, std::string_view bytes, std::vector<char>& block);
// Whether this device's file `local` and the shared folder's `shared` (not
// followed through a link) hold the same bytes, read a block at a time.
bool sameBytes(const std::filesystem::path& local, const std::filesystem::path& shared, std::vector<char>& block);
bool isDirectory(const std::filesystem::path& path);
// A folder itself, not a link that leads out of the folder it stands in.
bool isRealFolder(const std::filesystem::path& path);
bool isLink(const std::filesystem::path& path);
// Whether `folder` is the root of a file system of its own; none when it cannot be looked at.
std::optional<bool> mountPoint(const std::filesystem::path& folder);
// Makes `folder` (0700) in a folder that exists; never its parents, so that
// a shared folder that vanished is not made again on the local disk. One
// that exists must be a folder itself: a link would carry the writes
// elsewhere. Throws FileError.
void makeFolderIn(const std::filesystem::path& folder);

} // namespace vellorin
