// The mirror's refresh: copy aside, prove the copy whole and ours, then rename
// it into place, so a reader of the mirror never sees a partly written file.
#include "core/anki/LocalCollectionRefresh.hpp"

#include "core/anki/CollectionSetup.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/LocalCollection.hpp"
#include "core/collection/ReviewBundle.hpp"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vellorin::LocalCollection {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> stampURL() {
    const auto bundle = bundleURL();
    if (!bundle) return std::nullopt;
    return bundle->parent_path() / "bundle.stamp";
}

void materialize(const fs::path& file, double timeout, CloudFiles& cloud) {
    auto status = cloud.downloadingStatus(file);
    if (status != DownloadStatus::notCurrent) return;
    try {
        cloud.requestDownload(file);
    } catch (const std::exception&) {
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        if (cloud.downloadingStatus(file) == DownloadStatus::current) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Copies a regular file (never through a link) to a new private file.
bool copyRegular(const fs::path& from, const fs::path& to) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return false;
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + at, static_cast<size_t>(got - at));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return false;
            at += put;
        }
    }
    return syncCalls().fsync(out.get()) == 0;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

bool isReady() {
    const auto bundle = bundleURL();
    if (!bundle) return false;
    std::error_code error;
    return fs::exists(*bundle, error);
}

std::optional<std::string> stamp(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::to_string(info.st_size) + "-" + std::to_string(static_cast<long long>(info.st_mtim.tv_sec));
}

bool refresh(const std::optional<fs::path>& root, double patience) {
    LocalCloudFiles cloud;
    return refresh(root, patience, cloud);
}

bool refresh(const std::optional<fs::path>& root, double patience, CloudFiles& cloud) {
    try {
        const auto local = bundleURL();
        const auto stampFile = stampURL();
        if (!preferMirror() || !root || !local || !stampFile) return false;
        const fs::path remote = *root / "bundle.json";
        materialize(remote, patience, cloud);
        const auto current = stamp(remote);
        if (!current) {
            Diag::log("collection: shared bundle.json not readable — keeping this phone's copy");
            return false;
        }
        std::error_code error;
        try {
            if (readFileIfExists(*stampFile) == current && fs::exists(*local, error)) return false;
        } catch (const std::exception&) {
        }
        try {
            createPrivateFolders(local->parent_path());
        } catch (const FileError&) {
        }
        fs::path incoming = *local;
        incoming += ".incoming";
        removeQuietly(incoming);
        if (!copyRegular(remote, incoming)) {
            Diag::log("collection: could not copy the shared bundle — keeping this phone's copy");
            return false;
        }
        try {
            (void)readBundle(incoming);
        } catch (const std::exception&) {
            removeQuietly(incoming);
            Diag::log("collection: the shared bundle did not parse — keeping this phone's copy");
            return false;
        }
        if (!CollectionSetup::matches(*local, incoming)) {
            removeQuietly(incoming);
            Diag::log("collection: shared folder belongs to another collection — keeping this device's copy");
            return false;
        }
        if (::rename(incoming.c_str(), local->c_str()) != 0) {
            removeQuietly(incoming);
            return false;
        }
        try {
            writeFileAtomically(*stampFile, *current, 0600);
        } catch (const std::exception&) {
        }
        Diag::log("collection: adopted a new bundle from the shared folder (" + *current + ")");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace vellorin::LocalCollection
