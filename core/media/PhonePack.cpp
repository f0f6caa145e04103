// The phone media pack's build and status.
//
// Workers convert into hidden temporary names; only the build thread chooses
// a packed file's final name, so two media names never share one packed file
// (a.png and a.tif both shrink to "a.png") and nothing can take the
// manifest's name.
#include "core/media/PhonePack.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/MediaName.hpp"
#include "core/base/Parallel.hpp"
#include "core/base/Text.hpp"
#include "core/collection/ISO.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/media/MediaPack.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vellorin {

namespace fs = std::filesystem;

// When a name occurs twice the first entry stays, because emplace does not replace; totalBytes
// still counts both.
std::map<std::string, MediaPackManifest::Entry> MediaPackManifest::byName() const {
    std::map<std::string, Entry> map;
    for (const auto& entry : entries) map.emplace(entry.name, entry);
    return map;
}

int64_t MediaPackManifest::totalBytes() const {
    int64_t sum = 0;
    for (const auto& entry : entries) sum += entry.bytes;
    return sum;
}

std::string MediaPackManifest::encode() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries)
        list.push_back({{"bytes", entry.bytes},
                        {"file", entry.file},
                        {"name", entry.name},
                        {"srcBytes", entry.srcBytes},
                        {"srcModified", entry.srcModified}});
    const nlohmann::json document = {
        {"built", built}, {"entries", list}, {"maxPixels", maxPixels}, {"quality", quality}, {"version", version}};
    return writeJson(document, SlashEscaping::unescaped, JsonLayout::pretty);
}

// All or nothing: one missing key or wrong type in any entry rejects the whole manifest, and build
// then packs everything anew.
std::optional<MediaPackManifest> MediaPackManifest::decode(const std::string& text) {
    try {
        simdjson::dom::parser parser;
        const json::Object object = json::asObject(json::parse(parser, text), "manifest");
        MediaPackManifest manifest;
        manifest.built = std::string(json::requiredString(object, "built"));
        manifest.maxPixels = static_cast<int>(json::requiredInt64(object, "maxPixels"));
        manifest.quality = json::requiredDouble(object, "quality");
        manifest.version = static_cast<int>(json::requiredInt64(object, "version"));
        for (json::Element item : json::requiredArray(object, "entries")) {
            const json::Object entry = json::asObject(item, "entry");
            manifest.entries.push_back({std::string(json::requiredString(entry, "name")),
                                        std::string(json::requiredString(entry, "file")),
                                        json::requiredInt64(entry, "bytes"), json::requiredInt64(entry, "srcBytes"),
                                        json::requiredDouble(entry, "srcModified")});
        }
        return manifest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace MediaPack {

namespace {

// A manifest larger than this is not ours; the shared folder is outside input.
constexpr uintmax_t manifestLimit = 256u << 20;

struct SourceFacts {
    int64_t bytes = 0;
    double modified = 0;
};

// stat follows links, so a link to a regular file counts with its target's size and time. Folders,
// devices and missing paths give none.
std::optional<SourceFacts> regularFile(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Whole seconds and nanoseconds are joined into one number: 5 s and 500,000,000 ns become 5.5.
    return SourceFacts{static_cast<int64_t>(info.st_size),
                       static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9};
}

// The name comes out of a manifest, so it must pass as a plain media name before it is joined to
// the folder. lstat looks at the entry itself, so even a link without a target counts as present.
bool existsIn(const fs::path& dir, const std::string& file) {
    struct stat info {};
    return isPlainMediaName(file) && ::lstat((dir / file).c_str(), &info) == 0;
}

// A missing, oversized, unreadable or malformed manifest all give none, and callers treat each as
// no pack at all. The size is checked first so that an oversized file is never loaded.
std::optional<MediaPackManifest> readManifest(const fs::path& dir) {
    const fs::path path = dir / manifestName;
    const auto facts = regularFile(path);
    if (!facts || static_cast<uintmax_t>(facts->bytes) > manifestLimit) return std::nullopt;
    try {
        const auto text = readFileIfExists(path);
        if (!text) return std::nullopt;
        return MediaPackManifest::decode(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "photo.JPG" gives "jpg"; "notes" and ".png" give nothing, as a leading dot starts no extension.
// Only ASCII letters are lowered.
std::string lowerExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Other types, GIF and WebP among them, are copied byte for byte. Shrinking would keep only their
// first image.
bool isShrunk(const std::string& ext) {
    static const std::set<std::string> shrunk{"png", "jpg", "jpeg", "tif", "tiff", "heic", "bmp"};
    return shrunk.contains(ext);
}

struct WorkItem {
    std::string name;
    fs::path source;
    SourceFacts facts;
};

// What a worker made: a hidden file in the pack folder and the name it wants.
struct Converted {
    size_t index = 0;
    std::optional<fs::path> temporary;
    std::string wantedName;
    int64_t bytes = 0;
};

// O_EXCL makes this fail when the path already exists, so no file is overwritten; convert clears
// the path beforehand.
void writeNew(const fs::path& path, std::string_view bytes) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw FileError("Couldn't create " + path.string() + ": " + systemErrorText(errno));
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileError("Couldn't write " + path.string() + ": " + systemErrorText(errno));
        }
        // write may take fewer bytes than offered; the rest goes in the next round.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Runs on a worker thread. A failure is not thrown but returned as a result without a temporary,
// so every work item still yields one result and the build's count can reach its total.
Converted convert(size_t index, const WorkItem& item, const fs::path& dir) {
    Converted result{index, std::nullopt, item.name, 0};
    // The index keeps the workers of one build apart and the process id keeps processes apart. The
    // prefix is the one that build's clean-up looks for.
    const fs::path temporary = dir / (".packing-" + std::to_string(::getpid()) + "-" + std::to_string(index));
    std::error_code ignored;
    // A file left by an earlier process with the same id would make both writeNew and copy_file
    // fail.
    fs::remove(temporary, ignored);
    try {
        if (isShrunk(lowerExtension(item.name))) {
            const std::string bytes = readFile(item.source);
            // The shrunk picture is used only when strictly smaller than the source. A 40,000-byte
            // PNG that encodes to 45,000 bytes, or one that does not decode, falls through to the
            // plain copy below.
            if (auto encoded = ImageCodec::thumbnail(bytes, maxPixels, jpegQuality);
                encoded && static_cast<int64_t>(encoded->bytes.size()) < item.facts.bytes) {
                writeNew(temporary, encoded->bytes);
                const auto dot = item.name.rfind('.');
                // An opaque "a.png" wants "a.png.jpg", while an "a.tif" with transparency wants
                // "a.png". The dot is certain to exist, since the name had a listed extension.
                result.wantedName = encoded->format == ImageCodec::Format::jpeg
                                        ? item.name + ".jpg"
                                        : item.name.substr(0, dot) + ".png";
                result.bytes = static_cast<int64_t>(encoded->bytes.size());
                result.temporary = temporary;
                return result;
            }
        }
        fs::copy_file(item.source, temporary);
        // copy_file carries over the source's permissions; this sets the same owner-only access
        // that writeNew gives.
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write);
        result.bytes = item.facts.bytes;
        result.temporary = temporary;
    } catch (const std::exception&) {
        fs::remove(temporary, ignored);
        result.temporary.reset();
    }
    return result;
}

// `wanted`, or "stem-2.ext", "stem-3.ext", … when another entry has it.
std::string uniqueName(const std::string& wanted, const std::set<std::string>& taken) {
    if (!taken.contains(wanted)) return wanted;
    // Without a dot, or with only a leading one, the number goes at the very end: "cover" becomes
    // "cover-2".
    const auto dot = wanted.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? wanted : wanted.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : wanted.substr(dot);
    for (int n = 2;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + ext;
        if (!taken.contains(candidate)) return candidate;
    }
}

std::string sortKey(const std::string& name) {
    return text::nfc(name); // UTF-8 byte order is scalar order
}

} // namespace

// build and status both start from this list and unpack skips the same prefix, so a change to the
// rule must reach all three.
std::vector<std::string> packable(const std::vector<BundleCard>& cards) {
    std::vector<std::string> names = allReferences(cards);
    std::erase_if(names, [](const std::string& name) { return name.starts_with("vd-"); });
    return names;
}

// One core is left free, within 2 to 8 workers: 1 core gives 2, 6 give 5 and 16 give 8.
int conversionWidth(int processors) {
    return std::min(std::max(processors - 1, 2), 8);
}

// Sorts the names into entries to keep and items to convert, converts on workers, then writes the
// manifest and removes what it no longer names. Only the calling thread touches `taken`, `made`
// and the final names, so these need no lock.
MediaPackManifest build(const std::vector<BundleCard>& cards, const fs::path& sourceDir, const fs::path& root,
                        const std::function<void(const Progress&)>& progress, std::optional<int> processors) {
    const fs::path dir = root / directoryName;
    createPrivateFolders(dir);
    // Called on the build thread alone and never with the mutex held, so a slow callback delays
    // the naming of files but not the workers.
    auto report = [&](const char* phase, int64_t done, int64_t total, int64_t bytes) {
        if (progress) progress(Progress{phase, done, total, bytes});
    };
    report("Listing media…", 0, 0, 0);

    const std::vector<std::string> names = packable(cards);
    const auto old = readManifest(dir);
    const auto oldByName = old ? old->byName() : std::map<std::string, MediaPackManifest::Entry>{};

    std::vector<MediaPackManifest::Entry> kept;
    std::vector<WorkItem> work;
    // Holding the manifest's name from the start gives a medium of that name a numbered one, and
    // also spares the manifest in the clean-up below.
    std::set<std::string> taken{manifestName};
    for (const auto& name : names) {
        const auto source = resolveMediaName(sourceDir, name);
        if (!source) continue;
        const auto facts = regularFile(*source);
        const auto found = oldByName.find(name);
        // An old entry is reusable only if its file is still there and no earlier entry claimed
        // it; of two entries naming one file, the first keeps it.
        const bool packed = found != oldByName.end() && found->second.file != manifestName &&
                            !taken.contains(found->second.file) && existsIn(dir, found->second.file);
        // A source this device lacks (another device packed it) is kept as packed, never removed;
        // one that is the packed copy itself (brought here by a join) needs no packing again.
        if (packed &&
            (!facts || found->second.srcBytes == facts->bytes || found->second.bytes == facts->bytes)) {
            // Change is judged by size: an entry packed from 900,000 bytes down to 120,000 is kept
            // when the source has either size, and packed again at 850,000.
            kept.push_back(found->second);
            taken.insert(found->second.file);
        } else if (facts) {
            // The source is here but new, changed in size, or without a usable packed copy. A name
            // with neither source nor packed copy drops out of the manifest.
            work.push_back({name, *source, *facts});
        }
    }

    int64_t bytes = 0;
    for (const auto& entry : kept) bytes += entry.bytes;
    const auto total = static_cast<int64_t>(work.size());
    int64_t done = 0;
    report("Converting…", 0, total, bytes);

    std::vector<MediaPackManifest::Entry> made;
    if (!work.empty()) {
        // The cores this process may run on: a program started under taskset gets only those.
        const int cores = processors.value_or(static_cast<int>(Parallel::usableCores()));
        // Never more threads than items: with 8 cores and 3 items, 7 is cut to 3.
        const int width = std::min<int>(conversionWidth(cores), static_cast<int>(work.size()));
        std::atomic<size_t> next{0};
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<Converted> results;
        // Declared after the counter, mutex, condition and queue, so it is destroyed first. Each
        // jthread joins then, while everything it refers to is still alive.
        std::vector<std::jthread> workers;
        for (int w = 0; w < width; ++w)
            workers.emplace_back([&] {
                // The atomic increment hands each index to exactly one worker; `work` itself is
                // only read while they run.
                for (size_t i = next++; i < work.size(); i = next++) {
                    // Converted before the lock is taken, or the workers would run one at a time.
                    Converted converted = convert(i, work[i], dir);
                    std::lock_guard lock(mutex);
                    results.push_back(std::move(converted));
                    arrived.notify_one();
                }
            });
        while (done < total) {
            Converted converted;
            {
                std::unique_lock lock(mutex);
                // The predicate covers results that arrived before the wait began as well as
                // spurious wake-ups.
                arrived.wait(lock, [&] { return !results.empty(); });
                converted = std::move(results.front());
                results.pop_front();
            }
            const WorkItem& item = work[converted.index];
            // A failed item gets no entry, and an older packed copy of it goes with the stale
            // files. The next build finds no entry and tries again.
            if (converted.temporary) {
                // Kept entries have claimed their files by now, so none is overwritten. The
                // outdated copy of a changed source is not claimed, so its successor may take the
                // same name and replace it in the rename.
                const std::string file = uniqueName(converted.wantedName, taken);
                std::error_code error;
                fs::rename(*converted.temporary, dir / file, error);
                if (!error) {
                    taken.insert(file);
                    // The source's size was read before conversion, so a source whose size changes
                    // meanwhile shows up as changed in the next build.
                    made.push_back({item.name, file, converted.bytes, item.facts.bytes, item.facts.modified});
                    bytes += converted.bytes;
                } else {
                    fs::remove(*converted.temporary, error);
                }
            }
            ++done;
            report("Converting…", done, total, bytes);
        }
    }

    MediaPackManifest manifest;
    manifest.built = ISO::plain().format(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    manifest.entries = std::move(kept);
    manifest.entries.insert(manifest.entries.end(), made.begin(), made.end());
    // Workers finish in no fixed order; sorting keeps the entries' order from depending on it.
    // Which of two clashing files gets "-2" still does.
    std::stable_sort(manifest.entries.begin(), manifest.entries.end(),
                     [](const auto& a, const auto& b) { return sortKey(a.name) < sortKey(b.name); });

    report("Writing manifest…", done, total, bytes);
    // Written before anything is deleted, so a build stopped at this point leaves a manifest whose
    // files are present, and the surplus goes next time.
    writeFileAtomically(dir / manifestName, manifest.encode(), 0600);

    std::error_code error;
    // Gathered first and removed afterwards, so the folder does not change under the iterator.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        // Hidden names are left alone, except a killed build's temporaries.
        const bool leftover = file.starts_with(".packing-");
        // The prefix matches any process's temporaries, so a build counts on no other one working
        // in this folder.
        if ((leftover || !file.starts_with(".")) && !taken.contains(file)) stale.push_back(it->path());
    }
    // A listing that broke off removes nothing. In the loop, one failed removal does not stop the
    // rest.
    if (!error)
        for (const auto& path : stale) fs::remove_all(path, error);

    report("Done", done, total, manifest.totalBytes());
    return manifest;
}

// Copies packed files back under their media names and returns how many. A picture packed as
// "a.png.jpg" lands as "a.png" with its packed bytes, which is why build and status also accept
// the packed size as unchanged.
int64_t unpack(const fs::path& root, const fs::path& mediaDir) {
    const fs::path dir = root / directoryName;
    const auto manifest = readManifest(dir);
    if (!manifest) return 0;
    int64_t copied = 0;
    for (const auto& entry : manifest->entries) {
        if (entry.name.starts_with("vd-") || entry.file == manifestName) continue;
        const auto target = resolveMediaName(mediaDir, entry.name);
        const auto packed = resolveMediaName(dir, entry.file);
        struct stat info {};
        // lstat does not follow links, so a link in the pack is passed over, unlike in
        // regularFile.
        if (!target || !packed || ::lstat(packed->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Any entry at the target counts, even a link without a target.
        if (::lstat(target->c_str(), &info) == 0) continue; // this device's own file wins
        try {
            copyPrivately(*packed, *target, Links::refuse);
            ++copied;
        } catch (const FileError&) {
            // Left out: the card shows no picture, as before the join.
        }
    }
    return copied;
}

// Only looks and changes nothing. Its tests mirror those by which build keeps an entry, so the two
// belong together when either is altered.
Status status(const std::vector<BundleCard>& cards, const fs::path& sourceDir, const fs::path& root) {
    const std::vector<std::string> names = packable(cards);
    Status result;
    result.referenced = static_cast<int64_t>(names.size());
    const fs::path dir = root / directoryName;
    const auto manifest = readManifest(dir);
    if (!manifest) {
        // Without a manifest every referenced name counts as stale, even one whose source is not
        // on this device.
        result.stale = result.referenced;
        return result;
    }
    result.exists = true;
    // Counts all entries, including those no card refers to any more, so it can exceed
    // `referenced` until the next build.
    result.packed = static_cast<int64_t>(manifest->entries.size());
    result.bytes = manifest->totalBytes();
    result.built = manifest->built;
    const auto byName = manifest->byName();
    for (const auto& name : names) {
        const auto source = resolveMediaName(sourceDir, name);
        const auto facts = source ? regularFile(*source) : std::nullopt;
        // -1: no size to compare, which is no change.
        const int64_t size = facts ? facts->bytes : -1;
        if (const auto found = byName.find(name); found != byName.end()) {
            if (!existsIn(dir, found->second.file) || found->second.file == manifestName)
                ++result.stale;
            else if (size >= 0 && size != found->second.srcBytes && size != found->second.bytes)
                ++result.stale; // the packed copy itself, brought by a join, is no change
        } else if (facts) {
            // Never packed, but the source is here. A name with neither is not counted, as build
            // could not pack it.
            ++result.stale;
        }
    }
    return result;
}

} // namespace MediaPack
} // namespace vellorin
