// Whole-file reading and writing, private temporary folders.
//
// Whole files are replaced atomically: the bytes go to a temporary file in the
// same folder, which is then renamed over the target, so a reader sees the old
// file or the new one, never half of either. JSON Lines files are appended to
// through SyncManager::appendRaw only, not here.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vellorin {

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Replaces `path` with `bytes`. Creates missing parent folders. The new file
// gets `mode` (before the umask). Throws FileError with the system's text.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// The whole file, or none when it does not exist. Other failures throw FileError.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

// The whole file; a missing file throws FileError too.
std::string readFile(const std::filesystem::path& path);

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

} // namespace vellorin
