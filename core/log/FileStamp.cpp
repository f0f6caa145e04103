/*
 * Looks a file up by path or by descriptor and fills a FileStamp through one shared conversion, so
 * stamps taken either way can be compared.
 */
#include "core/log/FileStamp.hpp"

#include <sys/stat.h>

namespace vellorin {

namespace fs = std::filesystem;

namespace {

FileStamp stampFrom(const struct stat& info) {
    // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns become 2,000,000,005.
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                     nanoseconds(info.st_ctim)};
}

} // namespace

std::optional<FileStamp> FileStamp::of(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return stampFrom(info);
}

std::optional<FileStamp> FileStamp::of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return stampFrom(info);
}

} // namespace vellorin
