/*
 * Keeps unsent close reports as one JSON file each and decides which may be sent. A session's UUID
 * names its file, prune turns a folder into an ordered list of reports, and Claim guards a single
 * file during a post. Processes share state only through the folder, so ownership rests on a
 * kernel file lock and not on anything in memory. File errors end in a deleted entry, an empty
 * claim or a silent return, not in an exception.
 */
#include "live/client/WalkCloseQueue.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"

#include <QCryptographicHash>
#include <QUuid>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorin::WalkCloseQueue {

namespace fs = std::filesystem;

namespace {
constexpr int64_t maxAgeMs = 172800LL * 1000;
constexpr size_t maxReports = 12;

void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}
} // namespace

std::string folderKey(const QUrl& baseURL) {
    const QByteArray digest =
        QCryptographicHash::hash(baseURL.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256);
    return digest.left(8).toHex().toStdString();
}

// A failed parse yields the null UUID, whose text differs from the input, so comparing the texts
// rejects malformed references. Upper-casing gives one file name per session whatever the case of
// the reference.
std::optional<std::string> uuidOf(const std::string& sessionRef) {
    if (sessionRef.size() != 5 + 36) return std::nullopt;
    const QString text = QString::fromStdString(sessionRef.substr(5));
    const QUuid uuid = QUuid::fromString(text);
    const QString canonical = uuid.toString(QUuid::WithoutBraces);
    if (canonical.compare(text, Qt::CaseInsensitive) != 0) return std::nullopt;
    return canonical.toUpper().toStdString();
}

fs::path save(const fs::path& folder, const std::string& uuid, const WalkSessionClose& report) {
    const fs::path file = folder / (uuid + ".json");
    try {
        writeFileAtomically(file, report.encoded());
    } catch (const std::exception&) {
        // Best effort: the report is still posted once.
    }
    return file;
}

Pending prune(const fs::path& folder, int64_t nowMs) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    // The comparison below is strict: a report that ended exactly 172800000 ms before nowMs is
    // kept, one a millisecond older is deleted.
    const int64_t cutOff = nowMs - maxAgeMs;
    Pending kept;
    for (const auto& entry : entries) {
        if (entry.extension() != ".json") continue;
        std::optional<WalkSessionClose> report;
        try {
            struct stat info {};
            // Only regular files are read; anything else is not a report.
            if (::lstat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 1024 * 1024) {
                throw FileError("not a report file");
            }
            report = WalkSessionClose::decoded(readFile(entry));
        } catch (const std::exception&) {
            removeQuietly(entry);
            continue;
        }
        if (!report->endedAtMs || *report->endedAtMs < cutOff) {
            removeQuietly(entry);
            continue;
        }
        kept.emplace_back(entry, std::move(*report));
    }
    // Newest first, so that the cut drops the oldest: of 14 reports, the two that ended earliest
    // are deleted. The reverse afterwards gives the oldest-first order that callers expect.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.second.endedAtMs.value_or(0) > b.second.endedAtMs.value_or(0);
    });
    if (kept.size() > maxReports) {
        for (size_t i = maxReports; i < kept.size(); ++i) removeQuietly(kept[i].first);
        kept.resize(maxReports);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

Claim Claim::take(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Claim(file, -1);
    struct stat held {}, named {};
    // A file posted and removed by another client while this one waited for
    // the lock no longer stands under its name.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(file.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        ::close(fd);
        return Claim(file, -1);
    }
    // The descriptor stays open inside the Claim because closing it is what releases the lock.
    return Claim(file, fd);
}

// The source gives up its descriptor, otherwise its destructor would close it and end the hold
// early.
Claim::Claim(Claim&& other) noexcept : file(std::move(other.file)), fd(other.fd) { other.fd = -1; }

Claim::~Claim() {
    if (fd >= 0) ::close(fd);
}

void Claim::remove() {
    if (fd >= 0) removeQuietly(file);
}

} // namespace vellorin::WalkCloseQueue
