// A review log's file as its readers open it: in one block of bytes read
// straight into it, with why it could not be opened (missing, a cloud
// placeholder, not a regular file, too large), and the part of this device's
// shared copy that only repeats its own log.
#pragma once

#include "core/base/Files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vellorin {

enum class LogKind { readable, unreadable, missing };

namespace LogFile {

// The placeholder a cloud service leaves for a file it has not brought yet:
// ".<name>.icloud" beside it.
inline constexpr std::string_view placeholderSuffix = ".icloud";
std::string placeholderPath(const std::filesystem::path& file);

// A log's bytes in one block, read straight into it: the load reads hundreds
// of megabytes, which a bounce buffer would copy twice.
class LogBuffer {
public:
    std::string_view view() const { return {data.get(), size}; }

    void append(const char* bytes, size_t count) {
        if (count == 0) return; // an empty view may hold no pointer, which memcpy must not get
        reserve(size + count);
        std::memcpy(data.get() + size, bytes, count);
        size += count;
    }

    // Reads `fd` to its end; false on a read error or past maximumReadBytes.
    bool readToEnd(int fd, size_t expected) {
        reserve(size + expected + 1);
        for (;;) {
            if (size > maximumReadBytes) return false;
            if (size == capacity) reserve(2 * capacity);
            const ssize_t got = ::read(fd, data.get() + size, capacity - size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) return true;
            size += static_cast<size_t>(got);
        }
    }

private:
    void reserve(size_t wanted) {
        if (wanted <= capacity) return;
        auto grown = std::make_unique_for_overwrite<char[]>(wanted);
        if (size > 0) std::memcpy(grown.get(), data.get(), size);
        data = std::move(grown);
        capacity = wanted;
    }

    std::unique_ptr<char[]> data;
    size_t size = 0;
    size_t capacity = 0;
};

// Whether a log was opened (or read), or why not.
struct LogStatus {
    LogKind kind = LogKind::missing;
    std::string reason;     // unreadable
    bool irregular = false; // unreadable as not a regular file, said once in the diagnostics

    void unreadable(std::string why, bool notRegular = false) {
        kind = LogKind::unreadable;
        reason = std::move(why);
        irregular = notRegular;
    }
    // A read that failed after the open.
    void readFailed() { unreadable("not readable — it may still be downloading"); }
};

// A log file open for reading, or why there is none; a placeholder and a missing file told apart.
struct LogOpened : LogStatus {
    FileDescriptor fd{-1};
};

LogOpened openLog(const std::filesystem::path& file);

// The bytes of `fd` from `begin` to its end onto `bytes`; false on a read error or past maximumReadBytes.
bool readFrom(int fd, uint64_t begin, LogBuffer& bytes);

// How many leading bytes two texts share.
size_t commonPrefix(std::string_view a, std::string_view b);

// This device's copy in the shared folder mostly repeats its own log byte for
// byte: the lines it shares whole with the first `ownSize` bytes of its own
// log (their line feed included, at the same places) hold only reviews
// already met, or lines that failed as those did, so only the bytes from the
// first line that differs on are read. Returns where that line begins in the
// copy, or none on a read error. `own(offset, count)` gives the own log's
// bytes there; both are compared a block at a time, never held.
template <typename Own> std::optional<uint64_t> firstLineNotShared(int copy, uint64_t ownSize, Own&& own) {
    constexpr size_t chunkSize = 1 << 20;
    const auto chunk = std::make_unique_for_overwrite<char[]>(chunkSize);
    uint64_t shared = 0;    // bytes read so far, all equal to the own log's
    uint64_t lineStart = 0; // just after the last line feed among them
    const auto lastLineAfter = [](std::string_view bytes, uint64_t at, uint64_t start) {
        const size_t feed = bytes.rfind('\n');
        return feed == std::string_view::npos ? start : at + feed + 1;
    };
    for (;;) {
        const ssize_t got = ::pread(copy, chunk.get(), chunkSize, static_cast<off_t>(shared));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        const auto count = static_cast<size_t>(got);
        const uint64_t ownLeft = ownSize - std::min(shared, ownSize);
        const std::optional<std::string_view> ownPart = own(shared, std::min<uint64_t>(count, ownLeft));
        if (!ownPart) return std::nullopt;
        const size_t same = commonPrefix({chunk.get(), count}, *ownPart);
        lineStart = lastLineAfter({chunk.get(), same}, shared, lineStart);
        if (got > 0 && same == count) {
            shared += count;
            continue;
        }
        return lineStart;
    }
}

} // namespace LogFile
} // namespace vellorin
