// Whole-file reading and atomic writing; mkdtemp-based private folders.
#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdlib.h>
#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellorin {

namespace fs = std::filesystem;

std::string systemErrorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r returns the text, which may not be in the buffer.
    return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int errorNumber) {
    throw FileError(what + " " + path.string() + ": " + systemErrorText(errorNumber), errorNumber);
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("Couldn't write", path, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace

namespace {

// Six letters for a temporary name, as mkstemp would choose them.
std::string randomLetters() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string text(6, ' ');
    for (char& c : text) c = letters[pick(generator)];
    return text;
}

} // namespace

namespace {

// Atomic: a test puts its calls in place while the syncs' thread of a log may be syncing.
using SyncCall = int (*)(int);
std::atomic<SyncCall> fsyncInUse{::fsync};
std::atomic<SyncCall> fdatasyncInUse{::fdatasync};

} // namespace

SyncCalls syncCalls() {
    return {fsyncInUse.load(), fdatasyncInUse.load()};
}

SyncCallsOverride::SyncCallsOverride(SyncCalls calls) : previous(syncCalls()) {
    fsyncInUse = calls.fsync;
    fdatasyncInUse = calls.fdatasync;
}

SyncCallsOverride::~SyncCallsOverride() {
    fsyncInUse = previous.fsync;
    fdatasyncInUse = previous.fdatasync;
}

void syncFolder(const fs::path& folder) {
    const fs::path opened = folder.empty() ? fs::path(".") : folder;
    FileDescriptor fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail("Couldn't open", opened, errno);
    // A file system that cannot sync folders says EINVAL; its entries are as durable as they get.
    if (syncCalls().fsync(fd.get()) != 0 && errno != EINVAL) fail("Couldn't write", opened, errno);
}

fs::path temporarySibling(const fs::path& path, std::string_view suffix) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t room = size_t(limit > 0 ? limit : 255);
    std::string name = path.filename().string();
    const size_t keep = room > suffix.size() + 1 ? room - suffix.size() - 1 : 0;
    if (name.size() > keep) {
        size_t cut = keep;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return path.parent_path() / ("." + name + std::string(suffix));
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    writeFileAtomically(path, bytes, WriteOptions{.mode = mode});
}

namespace {

constexpr std::string_view temporaryMark = ".tmp-";
constexpr size_t letterCount = 6;

} // namespace

std::optional<std::string_view> temporaryOwner(std::string_view name) {
    if (!name.starts_with('.')) return std::nullopt;
    const size_t mark = name.rfind(temporaryMark);
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view rest = name.substr(mark + temporaryMark.size());
    if (rest.size() < letterCount + 2 || rest[rest.size() - letterCount - 1] != '-') return std::nullopt;
    return rest.substr(0, rest.size() - letterCount - 1);
}

namespace {

// Makes the bytes of `fd` durable, unless they are scratch. `check`, when
// given, reads the file meanwhile through a descriptor of its own, on this
// thread while another waits for the disk.
void syncWhileChecking(int fd, const fs::path& temporary, const std::function<void(int)>* check,
                       Durability durability) {
    const bool syncs = durability == Durability::synced;
    if (check == nullptr) {
        if (syncs && syncCalls().fsync(fd) != 0) fail("Couldn't write", temporary, errno);
        return;
    }
    const FileDescriptor reader(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (reader.get() < 0) fail("Couldn't read", temporary, errno);
    if (!syncs) {
        (*check)(reader.get());
        return;
    }
    int synced = 0, syncError = 0;
    const auto sync = [&] {
        synced = syncCalls().fsync(fd);
        syncError = errno;
    };
    {
        std::optional<std::jthread> syncing;
        try {
            syncing.emplace(sync);
        } catch (const std::system_error&) {
            sync();
        }
        (*check)(reader.get()); // a throw waits for the sync as `syncing` ends
    }
    if (synced != 0) fail("Couldn't write", temporary, syncError);
}

// The temporary file made, filled by `fill(fd, temporary)`, synced (checked
// by `check` meanwhile) and renamed to `path`.
template <typename Fill>
void replaceAtomically(const fs::path& path, const WriteOptions& options, Fill&& fill,
                       const std::function<void(int)>* check = nullptr) {
    const mode_t mode = options.mode;
    if (options.makeFolders && path.has_parent_path()) {
        try {
            createPrivateFolders(path.parent_path());
        } catch (const FileError&) {
            // The open below says why.
        }
    }
    const std::string owner = options.owner.empty() ? std::string() : std::string(options.owner) + "-";

    // The temporary name is unique per call so that two writers never share it.
    // It is made with its final mode, so the kernel applies the umask (or the
    // folder's default ACL): the umask is never set to be read, which would
    // leave another thread's files without it in the meantime.
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = temporarySibling(path, std::string(temporaryMark) + owner + randomLetters());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || attempt == 99)) fail("Couldn't create a temporary file for", path, errno);
    }
    try {
        fill(fd, temporary);
        // The bytes reach the disk before the name does, so a power cut leaves the old file or the new one.
        syncWhileChecking(fd, temporary, check, options.durability);
        if (::close(fd) != 0) {
            fd = -1;
            fail("Couldn't write", temporary, errno);
        }
        fd = -1;
        // A file renamed over another makes the file system start writing its
        // bytes out at the rename (ext4 does, for files replaced unsynced),
        // which on a busy disk holds the writer: a scratch file takes a free
        // name instead, leaving a moment without the file.
        if (options.durability == Durability::scratch) ::unlink(path.c_str());
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Couldn't replace", path, errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (options.durability == Durability::synced) syncFolder(path.parent_path());
}

} // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
    replaceAtomically(path, options, [&](int fd, const fs::path& temporary) { writeAll(fd, bytes, temporary); });
}

void writeFileAtomically(const fs::path& path, const std::vector<std::string_view>& pieces,
                         const WriteOptions& options) {
    replaceAtomically(path, options, [&](int fd, const fs::path& temporary) {
        for (std::string_view piece : pieces)
            writeAll(fd, piece, temporary);
    });
}

namespace {

// The first `count` bytes of `from` into `fd`, the file `temporary`: in the
// kernel where it can, in pieces, each sent on to the disk while the next is
// copied, so that the sync afterwards waits for less.
void copyInto(int fd, const fs::path& temporary, int from, std::uint64_t count) {
    loff_t offset = 0;
    bool inKernel = true;
    std::vector<char> block;
    constexpr size_t piece = size_t{8} << 20;
    loff_t sent = 0;
    const auto sendOn = [&] {
        if (offset - sent >= static_cast<loff_t>(piece) || static_cast<std::uint64_t>(offset) == count) {
            ::sync_file_range(fd, sent, offset - sent, SYNC_FILE_RANGE_WRITE);
            sent = offset;
        }
    };
    while (static_cast<std::uint64_t>(offset) < count) {
        sendOn();
        const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(count - offset, piece));
        ssize_t moved = -1;
        if (inKernel) {
            moved = ::copy_file_range(from, &offset, fd, nullptr, wanted, 0);
            if (moved < 0 && errno == EINTR) continue;
            // Not between these two files: through a buffer instead.
            if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
            if (moved > 0) continue; // the offset moved on
        } else {
            block.resize(1 << 20);
            moved = readAt(from, block.data(), std::min(block.size(), wanted), static_cast<std::uint64_t>(offset));
            if (moved > 0) {
                writeAll(fd, std::string_view(block.data(), static_cast<size_t>(moved)), temporary);
                offset += moved;
                continue;
            }
        }
        if (moved < 0) fail("Couldn't copy into", temporary, errno);
        fail("Couldn't copy into", temporary, EIO); // the source ended early
    }
    sendOn();
}

} // namespace

void copyFileAtomically(int from, std::uint64_t count, const fs::path& path, const WriteOptions& options) {
    replaceAtomically(path, options, [&](int fd, const fs::path& temporary) { copyInto(fd, temporary, from, count); });
}

void copyFileAtomically(int from, std::uint64_t count, const fs::path& path, const WriteOptions& options,
                        const std::function<void(int copy)>& check) {
    replaceAtomically(
        path, options, [&](int fd, const fs::path& temporary) { copyInto(fd, temporary, from, count); }, &check);
}

namespace {

// The size of the open `fd`, which must be a regular file.
std::uint64_t regularSize(int fd, const fs::path& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail("Couldn't read", path, errno);
    if (!S_ISREG(info.st_mode)) throw IrregularFileError(path.string() + " is not a regular file");
    return static_cast<std::uint64_t>(info.st_size);
}

[[noreturn]] void tooLarge(const fs::path& path) {
    throw IrregularFileError(path.string() + " is too large to read");
}

// O_NONBLOCK lets a FIFO open without a peer; a regular file ignores it.
FileDescriptor openRegular(const fs::path& path, int flags, mode_t mode, Links links) {
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    FileDescriptor fd(::open(path.c_str(), flags, mode));
    if (fd.get() < 0) {
        if (errno == ENOENT) return fd;
        if (errno == ELOOP && links == Links::refuse)
            throw IrregularFileError(path.string() + " is a symbolic link, which is not followed");
        // A folder opened for writing, a FIFO opened for writing without a reader.
        if (errno == EISDIR || errno == ENXIO) throw IrregularFileError(path.string() + " is not a regular file");
        fail("Couldn't open", path, errno);
    }
    regularSize(fd.get(), path);
    return fd;
}

} // namespace

FileDescriptor openForReading(const fs::path& path, Links links) {
    return openRegular(path, O_RDONLY, 0, links);
}

FileDescriptor openForAppending(const fs::path& path, mode_t mode, Links links) {
    FileDescriptor fd = openRegular(path, O_RDWR | O_APPEND | O_CREAT, mode, links);
    if (fd.get() < 0) fail("Couldn't open", path, ENOENT);
    return fd;
}

void readToEnd(int fd, const fs::path& path, std::string& bytes) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("Couldn't read", path, errno);
        }
        if (got == 0) return;
        if (bytes.size() + static_cast<size_t>(got) > maximumReadBytes) tooLarge(path);
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

ssize_t readAt(int fd, char* into, size_t count, std::uint64_t offset) {
    size_t got = 0;
    while (got < count) {
        const ssize_t read = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return -1;
        if (read == 0) break;
        got += static_cast<size_t>(read);
    }
    return static_cast<ssize_t>(got);
}

std::optional<std::string> readFileIfExists(const fs::path& path, Links links) {
    FileDescriptor fd = openForReading(path, links);
    if (fd.get() < 0) return std::nullopt;
    const std::uint64_t size = regularSize(fd.get(), path);
    if (size > maximumReadBytes) tooLarge(path);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size));
    readToEnd(fd.get(), path, bytes);
    return bytes;
}

void copyPrivately(const fs::path& from, const fs::path& to, Links links) {
    const FileDescriptor in = openForReading(from, links);
    if (in.get() < 0)
        throw FileError(from.filename().string() + ": " + systemErrorText(ENOENT));
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw FileError(to.filename().string() + ": " + systemErrorText(errno));
    std::string buffer(1 << 16, '\0');
    for (;;) {
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(from.filename().string() + ": " + systemErrorText(errno));
        }
        if (got == 0)
            break;
        for (ssize_t written = 0; written < got;) {
            ssize_t put = ::write(out.get(), buffer.data() + written, size_t(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError(to.filename().string() + ": " + systemErrorText(errno));
            }
            written += put;
        }
    }
}

std::string readFile(const fs::path& path, Links links) {
    auto bytes = readFileIfExists(path, links);
    if (!bytes) fail("Couldn't open", path, ENOENT);
    return std::move(*bytes);
}

fs::path makeTemporaryFolder(std::string_view prefix, const fs::path& parent) {
    fs::path base = parent;
    if (base.empty()) {
        std::error_code error;
        base = fs::temp_directory_path(error);
        if (error) base = "/tmp";
    }
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) fail("Couldn't create a temporary folder in", base, errno);
    return fs::path(name.data());
}

FileDescriptor::~FileDescriptor() {
    if (fd >= 0) ::close(fd);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.release();
    }
    return *this;
}

TemporaryFolder::TemporaryFolder(std::string_view prefix, const fs::path& parent)
    : folder(makeTemporaryFolder(prefix, parent)) {}

TemporaryFolder::~TemporaryFolder() {
    if (!folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : folder(std::move(other.folder)) {
    other.folder.clear();
}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        if (!folder.empty()) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
        folder = std::move(other.folder);
        other.folder.clear();
    }
    return *this;
}

fs::path TemporaryFolder::release() {
    fs::path kept = std::move(folder);
    folder.clear();
    return kept;
}

} // namespace vellorin

namespace vellorin {

void createPrivateFolders(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return;
    if (folder.has_parent_path() && folder.parent_path() != folder) createPrivateFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileError("Couldn't create the folder " + folder.string() + ": " + systemErrorText(errno), errno);
}

} // namespace vellorin

namespace vellorin {

OpenFileRoom makeRoomForOpenFiles(std::uint64_t more) {
    // Libraries open files of their own (a database, the sound server) while the files are held.
    constexpr std::uint64_t headroom = 64;
    OpenFileRoom room;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++room.open;
    struct rlimit limits {};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return room;
    const std::uint64_t needed = room.open + more + headroom;
    room.limit = limits.rlim_cur;
    if (limits.rlim_cur == RLIM_INFINITY || limits.rlim_cur >= needed) return room;
    const rlim_t wanted = limits.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(needed)
                                                           : std::min<rlim_t>(limits.rlim_max, needed);
    struct rlimit raised = limits;
    raised.rlim_cur = wanted;
    if (wanted > limits.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) room.limit = wanted;
    room.enough = room.limit >= needed;
    return room;
}

std::optional<double> modificationTime(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

// --- Facts of files, asked without throwing ----------------------------------------

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<std::string> readQuietly(const fs::path& path, Links links) {
    try {
        return readFileIfExists(path, links);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

int64_t sizeOrMinusOne(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

bool sameStart(int a, int b, uint64_t count, std::vector<char>& block) {
    const size_t half = block.size() / 2;
    for (uint64_t done = 0; done < count;) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(half, count - done));
        if (readAt(a, block.data(), wanted, done) != static_cast<ssize_t>(wanted) ||
            readAt(b, block.data() + half, wanted, done) != static_cast<ssize_t>(wanted) ||
            std::memcmp(block.data(), block.data() + half, wanted) != 0)
            return false;
        done += wanted;
    }
    return true;
}

bool sameStart(int fd, std::string_view bytes, std::vector<char>& block) {
    for (uint64_t done = 0; done < bytes.size();) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes.size() - done));
        if (readAt(fd, block.data(), wanted, done) != static_cast<ssize_t>(wanted) ||
            std::memcmp(block.data(), bytes.data() + done, wanted) != 0)
            return false;
        done += wanted;
    }
    return true;
}

uint64_t sizeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool sameBytes(const fs::path& local, const fs::path& shared, std::vector<char>& block) {
    try {
        const FileDescriptor a = openForReading(local);
        const FileDescriptor b = openForReading(shared, Links::refuse);
        if (a.get() < 0 || b.get() < 0) return false;
        const uint64_t size = sizeOf(a.get());
        return sizeOf(b.get()) == size && sameStart(a.get(), b.get(), size, block);
    } catch (const FileError&) {
        return false;
    }
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isRealFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isLink(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<bool> mountPoint(const fs::path& folder) {
    struct stat self {};
    struct stat parent {};
    if (::stat(folder.c_str(), &self) != 0 || ::stat((folder / "..").c_str(), &parent) != 0)
        return std::nullopt;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

void makeFolderIn(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    const int error = errno;
    if (error == EEXIST && isRealFolder(folder)) return;
    if (error == EEXIST)
        throw FileError("Couldn't use " + folder.string() + ": it is not a folder of the shared folder",
                        ENOTDIR);
    throw FileError("Couldn't create the folder " + folder.string() + ": " + systemErrorText(error), error);
}

uint64_t sizeOfFile(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

} // namespace vellorin
