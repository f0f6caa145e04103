// The on-disk queue of walk-session close reports that carry a failure: one
// file <UUID>.json per report, at most 12, none older than 48 hours.
//
// Two clients (two walks, two processes) may resend at the same moment. A
// report is posted only by the client that holds an exclusive lock on its
// file and still finds the file under its name once the lock is held; the
// lock dies with its holder, so a crash mid-post leaves the report for the
// next pass instead of losing or doubling it.
#pragma once

#include "live/client/WalkSessionClose.hpp"

#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellorin::WalkCloseQueue {

using Pending = std::vector<std::pair<std::filesystem::path, WalkSessionClose>>;

// The first 8 bytes of SHA-256 of the base address text, in lower-case hex.
std::string folderKey(const QUrl& baseURL);

// The canonical upper-case UUID of a session reference "walk:<uuid>", or none.
std::optional<std::string> uuidOf(const std::string& sessionRef);

// Creates the folder and writes the report atomically; errors are ignored.
std::filesystem::path save(const std::filesystem::path& folder, const std::string& uuid,
                           const WalkSessionClose& report);

// Deletes unreadable, undated, expired and surplus reports; returns the kept
// ones oldest first.
Pending prune(const std::filesystem::path& folder, int64_t nowMs);

// An exclusive hold on one saved report; empty when another client holds it
// or the file is gone. The hold ends when the value dies.
class Claim {
public:
    static Claim take(const std::filesystem::path& file);
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&&) = delete;
    ~Claim();
    explicit operator bool() const { return fd >= 0; }
    // Removes the file while the hold lasts.
    void remove();

private:
    Claim(std::filesystem::path file, int fd) : file(std::move(file)), fd(fd) {}
    std::filesystem::path file;
    int fd = -1;
};

} // namespace vellorin::WalkCloseQueue
