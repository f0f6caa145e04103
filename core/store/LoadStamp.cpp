#include "core/store/LoadStamp.hpp"

#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace vellorin {

namespace fs = std::filesystem;

LoadStamp::File LoadStamp::of(const fs::path& path) {
    File file{path.string()};
    struct stat status {};
    // Through links, as the load reads them.
    if (::stat(path.c_str(), &status) != 0) return file;
    file.present = true;
    file.size = static_cast<uintmax_t>(status.st_size);
    file.modifiedNs = int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    file.inode = status.st_ino;
    file.device = status.st_dev;
    return file;
}

LoadStamp LoadStamp::take(const SyncManager& sync) {
    LoadStamp stamp;
    // Where the bundle is found may change too: a new one where the search looks first.
    const std::optional<fs::path> bundle = Store::locateBundle();
    stamp.files.push_back(bundle ? of(*bundle) : File{});
    stamp.files.push_back(of(sync.config.localLogURL));
    stamp.files.push_back(of(sync.config.contentURL));
    if (const std::optional<fs::path> devices = sync.currentDevicesDir()) {
        stamp.devices = devices->string();
        // Every entry, not only those the load reads now: placeholders and records decide what it reads.
        std::vector<fs::path> entries;
        std::error_code error;
        fs::directory_iterator listing(*devices, error);
        for (; !error && listing != fs::directory_iterator(); listing.increment(error))
            entries.push_back(listing->path());
        // A listing cut short is a stamp no other equals.
        if (error && error != std::errc::no_such_file_or_directory) stamp.complete = false;
        std::sort(entries.begin(), entries.end());
        for (const fs::path& entry : entries)
            stamp.files.push_back(of(entry));
    }
    return stamp;
}

} // namespace vellorin
