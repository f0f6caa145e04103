/*
 * Opens a log, reads it from an offset and measures how far two texts agree. A failed open is
 * reported in the result, so `kind` has to be checked before `fd` is read.
 */
#include "core/log/LogFile.hpp"

#include "core/base/PlatformWords.hpp"

#include <sys/stat.h>

namespace vellorin::LogFile {

namespace fs = std::filesystem;

std::string placeholderPath(const fs::path& file) {
    return (file.parent_path() / ("." + file.filename().string() + std::string(placeholderSuffix))).string();
}

LogOpened openLog(const fs::path& file) {
    LogOpened opened;
    try {
        opened.fd = openForReading(file, Links::refuse);
    } catch (const IrregularFileError& error) {
        opened.unreadable(error.what(), true);
        return opened;
    } catch (const FileError&) {
        opened.readFailed();
        return opened;
    }
    if (opened.fd.get() >= 0) {
        struct stat info {};
        if (::fstat(opened.fd.get(), &info) == 0 &&
            static_cast<std::uint64_t>(info.st_size) > maximumReadBytes) {
            opened.unreadable(file.string() + " is too large to read", true);
        } else {
            opened.kind = LogKind::readable;
        }
        return opened;
    }
    // `kind` is still missing here; only a placeholder beside the file makes it unreadable, and an
    // error while looking counts as no placeholder.
    std::error_code error;
    if (fs::exists(placeholderPath(file), error))
        opened.unreadable(PlatformWords::inEnglish("still downloading from iCloud"));
    return opened;
}

bool readFrom(int fd, uint64_t begin, LogBuffer& bytes) {
    if (begin > 0 && ::lseek(fd, static_cast<off_t>(begin), SEEK_SET) < 0) return false;
    // The min keeps the unsigned difference from wrapping: 100 bytes from 30 expect 70, from 150
    // expect 0.
    return bytes.readToEnd(fd, sizeOf(fd) - std::min<size_t>(sizeOf(fd), begin));
}

size_t commonPrefix(std::string_view a, std::string_view b) {
    const size_t length = std::min(a.size(), b.size());
    constexpr size_t block = 4096;
    size_t same = 0;
    // Whole equal blocks are skipped first, then single bytes find the exact place: a difference
    // at 5000 takes one block, then 904 steps.
    while (same + block <= length && std::memcmp(a.data() + same, b.data() + same, block) == 0)
        same += block;
    while (same < length && a[same] == b[same])
        ++same;
    return same;
}

} // namespace vellorin::LogFile
