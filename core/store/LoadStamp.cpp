#include "core/store/LoadStamp.hpp"

#include "core/base/Digest.hpp"
#include "core/base/Files.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

namespace vellorin {

namespace fs = std::filesystem;

namespace {

// Enough to hold the last lines of a log and the end of a bundle.
constexpr uintmax_t tailBytes = 4096;

// The SHA-256 of the last tailBytes of an open regular file of `size` bytes, in hexadecimal; empty when unread.
std::string tailHash(int fd, uintmax_t size) {
    const uintmax_t count = std::min(size, tailBytes);
    std::array<char, tailBytes> bytes{};
    if (readAt(fd, bytes.data(), count, size - count) != static_cast<ssize_t>(count)) return {};
    return sha256Hex(std::string_view(bytes.data(), count));
}

} // namespace

LoadStamp::File LoadStamp::of(const fs::path& path) {
    File file;
    file.path = path.string();
    struct stat status {};
    // Through links, as the load reads them.
    if (::stat(path.c_str(), &status) != 0) return file;
    file.present = true;
    file.size = static_cast<uintmax_t>(status.st_size);
    file.modifiedNs = int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    file.inode = status.st_ino;
    file.device = status.st_dev;
    file.regular = S_ISREG(status.st_mode);
    if (file.regular) {
        // Without waiting: a file that turned into a FIFO since the stat is one to read again anyway.
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat opened {};
        if (fd.get() >= 0 && ::fstat(fd.get(), &opened) == 0 && opened.st_ino == status.st_ino &&
            opened.st_size == status.st_size)
            file.tail = tailHash(fd.get(), file.size);
    }
    return file;
}

LoadStamp LoadStamp::take(const DeviceLogs& logs) {
    LoadStamp stamp;
    // Where the bundle is found may change too: a new one where the search looks first.
    const std::optional<fs::path> bundle = Store::locateBundle();
    stamp.files.push_back(bundle ? of(*bundle) : File{});
    stamp.files.push_back(of(logs.config.localLogURL));
    stamp.files.push_back(of(logs.config.contentURL));
    if (const std::optional<fs::path> devices = logs.currentDevicesDir()) {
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
    // A file caught while it was written is left unread: it spoils only the comparisons it takes part in,
    // not those that pass over the shared files this process's own push was writing then.
    return stamp;
}

bool LoadStamp::grownBy(const File& stamped, const File& now, uintmax_t bytes) {
    // A log the append made holds those bytes alone.
    const bool made = !stamped.present && now.present && !unread(now) && now.size == bytes;
    return made || (stamped.present && !unread(stamped) && now.present && !unread(now) &&
                    now.inode == stamped.inode && now.device == stamped.device &&
                    (now.size == stamped.size + bytes || now.size == stamped.size + bytes + 1));
}

void LoadStamp::takeAppend(const fs::path& file, uintmax_t bytes) {
    for (File& stamped : files) {
        if (stamped.path != file.string()) continue;
        const File now = of(file);
        if (grownBy(stamped, now, bytes))
            stamped = now;
        else
            complete = false;
        return;
    }
    complete = false;
}

void LoadStamp::takeLaterAppends(const fs::path& file, const std::vector<uintmax_t>& lines) {
    for (File& stamped : files) {
        if (stamped.path != file.string()) continue;
        const File now = of(file);
        if (now == stamped && !unread(now)) return;
        // Each line more makes the run longer: at most one run of last lines fits.
        uintmax_t later = 0;
        for (size_t first = lines.size(); first-- > 0;) {
            later += lines[first];
            if (grownBy(stamped, now, later)) {
                stamped = now;
                return;
            }
        }
        complete = false;
        return;
    }
    complete = false;
}

bool LoadStamp::takeWrites(const LoadStamp& now, const std::function<bool(const fs::path&)>& written) {
    if (!complete || !now.complete || devices != now.devices || files.size() < 3 || now.files.size() < 3) return false;
    // The bundle and the own logs keep their places; the folder's entries are matched by name.
    auto kept = [&](const File& before, const File& file) { return before == file && !unread(file); };
    for (size_t i = 0; i < 3; ++i)
        if (!kept(files[i], now.files[i]) && !written(now.files[i].path)) return false;
    std::map<std::string, const File*> before;
    for (size_t i = 3; i < files.size(); ++i)
        before.emplace(files[i].path, &files[i]);
    for (size_t i = 3; i < now.files.size(); ++i) {
        const File& file = now.files[i];
        auto found = before.find(file.path);
        if ((found == before.end() || !kept(*found->second, file)) && !written(file.path)) return false;
        if (found != before.end()) before.erase(found);
    }
    for (const auto& [path, file] : before)
        if (!written(path)) return false;
    *this = now;
    return true;
}

nlohmann::json LoadStamp::toJson() const {
    nlohmann::json stamped = nlohmann::json::array();
    for (const File& file : files)
        stamped.push_back({{"path", file.path},
                           {"present", file.present},
                           {"size", file.size},
                           {"modifiedNs", file.modifiedNs},
                           {"inode", file.inode},
                           {"device", file.device},
                           {"regular", file.regular},
                           {"tail", file.tail}});
    nlohmann::json value = {{"complete", complete}, {"files", std::move(stamped)}};
    if (devices) value["devices"] = *devices;
    return value;
}

LoadStamp LoadStamp::fromJson(json::Object value) {
    LoadStamp stamp;
    stamp.complete = json::requiredBool(value, "complete");
    if (auto devices = json::optionalString(value, "devices")) stamp.devices = std::string(*devices);
    for (json::Element item : json::requiredArray(value, "files")) {
        const json::Object object = json::asObject(item, "file");
        File file;
        file.path = std::string(json::requiredString(object, "path"));
        file.present = json::requiredBool(object, "present");
        // Written unsigned: a negative number is no size or inode a stamp wrote.
        auto unsignedOf = [&](std::string_view key) {
            const int64_t number = json::requiredInt64(object, key);
            if (number < 0) throw JsonReadError(JsonReadError::Kind::wrongType, std::string(key) + " is negative");
            return static_cast<uint64_t>(number);
        };
        file.size = unsignedOf("size");
        file.modifiedNs = json::requiredInt64(object, "modifiedNs");
        file.inode = unsignedOf("inode");
        file.device = unsignedOf("device");
        file.regular = json::requiredBool(object, "regular");
        file.tail = std::string(json::requiredString(object, "tail"));
        stamp.files.push_back(std::move(file));
    }
    return stamp;
}

} // namespace vellorin
