// Package unpacking: directory checks, extraction with CRC and size checks,
// zstd streaming, the two media map forms.
//
// Temporary files live in the staging folder itself, never in "media", so no
// media name can collide with one ("x" and "x.packed" are both kept), and
// media temporaries use one fixed name so a long media name never grows past
// the file system's limit.
#include "core/anki/AnkiImport.hpp"

#include "core/anki/ImportDatabase.hpp"
#include "core/anki/ImportFailure.hpp"
#include "core/anki/Proto.hpp"
#include "core/anki/ZipReader.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/Parallel.hpp"
#include "core/base/Text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>
#include <zstd.h>

namespace vellorin::AnkiImport {

namespace fs = std::filesystem;

namespace {

using Kind = ImportFailure::Kind;

// Tested before the entries are walked, so an oversized directory is refused early.
constexpr std::uint64_t maximumEntries = 100'000;
constexpr std::uint64_t maximumEntryBytes = 2'000'000'000;
// Applied twice in stage: to the sum of the declared sizes before unpacking, and to the sizes
// really written while unpacking.
constexpr std::uint64_t maximumTotalBytes = 20'000'000'000;
constexpr std::size_t zstdChunkBytes = 131'072;

// In order of preference, newest format first. A package may carry several of these, and the first
// one found wins. Only collection.anki21b goes with zstd compression and the protobuf media map.
constexpr const char* collectionEntries[] = {"collection.anki21b", "collection.anki21", "collection.anki2"};

// The error number is passed by value, so that composing the message can't change it as it could
// change errno.
[[noreturn]] void failFile(const std::string& what, const fs::path& path, int errorNumber) {
    throw FileError(what + " " + path.string() + ": " + systemErrorText(errorNumber));
}


// Lets a unique_ptr own the stream, so that each exception thrown by inflate still frees it.
struct DStreamFree {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// Removes a temporary file when the step that made it ends, however it ends.
class RemovedOnExit {
public:
    explicit RemovedOnExit(fs::path path) : path(std::move(path)) {}
    // The error code overload keeps the destructor from throwing while another exception is under
    // way. After a successful rename the path no longer exists, which remove doesn't treat as an
    // error.
    ~RemovedOnExit() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    // A copy would delete the file when the first of the two objects ends, while the other still
    // needs it.
    RemovedOnExit(const RemovedOnExit&) = delete;
    RemovedOnExit& operator=(const RemovedOnExit&) = delete;

private:
    fs::path path;
};

// A size that can't be read adds nothing to the running total instead of ending the import.
std::uint64_t sizeOrZero(const fs::path& file) {
    std::error_code error;
    std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// Writes the entry to `target`, through `temporary`.
void extract(ZipReader& archive, const ZipEntry& entry, const fs::path& temporary, const fs::path& target,
             bool decompress) {
    // Set up before the extraction, so that a half-written temporary file goes away as well.
    RemovedOnExit cleanup(temporary);
    std::uint32_t crc = 0;
    try {
        crc = archive.extract(entry, temporary);
    } catch (const ZipError& error) {
        // Only mismatches of checksum or size become an integrity failure. Other ZIP errors pass
        // through with their own kind.
        if (error.kind == ZipError::Kind::crcMismatch || error.kind == ZipError::Kind::sizeMismatch) {
            throw ImportFailure(Kind::integrityCheckFailed);
        }
        throw;
    }
    // Compared before the data reaches the target, so neither the decompressor nor the rename sees
    // an entry whose checksum is wrong.
    if (crc != entry.crc32) throw ImportFailure(Kind::integrityCheckFailed);
    if (decompress) {
        detail::inflate(temporary, target);
    } else {
        std::error_code error;
        // Both paths lie in the same staging folder, so this moves the file without copying it.
        // Unlike inflate, which refuses an existing target, a rename would replace one; the name
        // checks in stage keep the targets distinct.
        fs::rename(temporary, target, error);
        if (error)
            throw FileError("Couldn't move " + temporary.string() + " to " + target.string() + ": " +
                            error.message());
    }
}

using MediaPairs = std::vector<std::pair<std::string, std::string>>; // (ZIP entry name, file name)

// Reads the protobuf form, in which field 1 repeats once per media file. An entry may give its ZIP
// name as a number in field 255; without it the place in the list counts, so the third entry is
// "2". A map without entries yields no pairs.
MediaPairs modernMediaMap(const std::string& bytes) {
    Proto map(bytes);
    MediaPairs pairs;
    auto entries = map.fields.find(1);
    if (entries == map.fields.end()) return pairs;
    pairs.reserve(entries->second.size());
    for (std::size_t position = 0; position < entries->second.size(); ++position) {
        Proto entry(entries->second[position]);
        std::optional<std::string> name = entry.string(1);
        if (!name) throw ImportFailure(Kind::invalidMediaMap);
        auto number = entry.varints.find(255);
        std::string zipName = std::to_string(number != entry.varints.end() ? number->second : position);
        pairs.emplace_back(std::move(zipName), std::move(*name));
    }
    return pairs;
}

// Reads the JSON form, an object such as {"0": "cat.jpg"} with the ZIP entry name as key and the
// file name as value. A value that isn't a string refuses the whole map.
MediaPairs legacyMediaMap(const std::string& bytes) {
    // The parser owns the memory behind root and its strings, so it must outlive the loop, and the
    // names are copied before it goes.
    simdjson::dom::parser parser;
    json::Element root = json::parse(parser, bytes);
    json::Object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) throw ImportFailure(Kind::invalidMediaMap);
    MediaPairs pairs;
    for (auto member : object) {
        std::string_view name;
        if (member.value.get_string().get(name) != simdjson::SUCCESS)
            throw ImportFailure(Kind::invalidMediaMap);
        pairs.emplace_back(std::string(member.key), std::string(name));
    }
    return pairs;
}

} // namespace

// The leading dot rule covers "." and ".." as well as hidden files, and the separators keep a name
// from leaving its folder: "cat.jpg" passes, while "a/b" and an empty name don't.
bool safeName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    // The explicit length of 4 is needed because the set ends with a NUL character, which would
    // otherwise only end the literal.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Decompresses in fixed chunks, so memory use doesn't grow with the file. On failure a partial
// target stays behind; in stage it disappears together with the staging folder.
void detail::inflate(const fs::path& source, const fs::path& target, std::uint64_t maximumBytes) {
    std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
    if (!stream) throw ImportFailure(Kind::outOfMemory);
    if (ZSTD_isError(ZSTD_initDStream(stream.get()))) throw ImportFailure(Kind::invalidCompressedData);

    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) failFile("Couldn't open", source, errno);
    // O_EXCL refuses a target that already exists, a symbolic link included, and the mode keeps
    // the file private to the user.
    FileDescriptor output(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.get() < 0) failFile("Couldn't create", target, errno);

    std::vector<char> chunk(zstdChunkBytes);
    std::vector<char> produced(ZSTD_DStreamOutSize() > zstdChunkBytes ? ZSTD_DStreamOutSize()
                                                                      : zstdChunkBytes);
    std::uint64_t total = 0;
    // Starts as "not finished" so that an empty source counts as incomplete.
    std::size_t last = 1;
    for (;;) {
        ssize_t count = ::read(input.get(), chunk.data(), zstdChunkBytes);
        if (count < 0) {
            // A read interrupted by a signal has delivered nothing and is simply tried again.
            if (errno == EINTR) continue;
            failFile("Couldn't read", source, errno);
        }
        if (count == 0) break;
        ZSTD_inBuffer in{chunk.data(), static_cast<std::size_t>(count), 0};
        // A frame's last byte is consumed only once all its output is flushed,
        // so looping while input remains is enough.
        while (in.pos < in.size) {
            ZSTD_outBuffer out{produced.data(), zstdChunkBytes, 0};
            std::size_t result = ZSTD_decompressStream(stream.get(), &out, &in);
            if (ZSTD_isError(result)) throw ImportFailure(Kind::damagedCompressedData);
            total += out.pos;
            // Checked before the write, so no more than maximumBytes ever reach the disk, however
            // strongly the source was compressed.
            if (total > maximumBytes) throw ImportFailure(Kind::decompressedFileTooLarge);
            const char* data = produced.data();
            std::size_t remaining = out.pos;
            // write may accept only part of the data: if 100,000 of 131,072 bytes are taken, the
            // next round sends the remaining 31,072.
            while (remaining > 0) {
                ssize_t written = ::write(output.get(), data, remaining);
                if (written < 0) {
                    if (errno == EINTR) continue;
                    failFile("Couldn't write", target, errno);
                }
                data += written;
                remaining -= static_cast<std::size_t>(written);
            }
            // The return value is 0 exactly when a frame has been completed and flushed. With
            // several frames in a row, the value of the last call decides.
            last = result;
        }
    }
    // A source cut off in the middle of a frame leaves a nonzero value, although none of the calls
    // reported an error.
    if (last != 0) throw ImportFailure(Kind::incompleteCompressedData);
}

namespace {

// The first prefix must match the one stage gives its TemporaryFolder, or abandoned folders would
// never be swept.
constexpr std::string_view stagingPrefixes[] = {"import-", "empty-"};

// Unpacks and converts inside a folder of its own. Until release near the end, each failure
// removes that folder with everything in it.
PreparedCollection stage(const fs::path& package, const fs::path& parent, const Converter& convert,
                         const BundleCheck& check) {
    TemporaryFolder staging("import-", parent);
    const fs::path& folder = staging.path();
    // Locked before the long work starts, so that a sweep by another import running meanwhile
    // leaves this folder alone.
    std::shared_ptr<FileDescriptor> hold = holdStaging(folder);

    ZipReader archive(package);
    if (archive.entryCount() > maximumEntries) throw ImportFailure(Kind::tooManyFiles);

    // Every entry is checked, also those the import never reads.
    std::unordered_set<std::string> names;
    std::uint64_t declaredTotal = 0;
    for (const ZipEntry& entry : archive.entries()) {
        // Names are compared in composed Unicode form, so "é" as one character and as a letter
        // plus accent count as duplicates. Entries that aren't plain files are refused, too.
        if (entry.kind != ZipEntryKind::file || !safeName(entry.name) ||
            entry.declaredSize > maximumEntryBytes || !names.insert(text::nfc(entry.name)).second) {
            throw ImportFailure(Kind::invalidEntry);
        }
        // The sum can't overflow: at most 100,000 entries of at most 2 GB each stay far below 64
        // bits. Ten entries of 2 GB just pass, and an eleventh fails.
        declaredTotal += entry.declaredSize;
        if (declaredTotal > maximumTotalBytes) throw ImportFailure(Kind::packageTooLarge);
    }

    const ZipEntry* collection = nullptr;
    for (const char* name : collectionEntries) {
        collection = archive.find(name);
        if (collection != nullptr) break;
    }
    if (collection == nullptr) throw ImportFailure(Kind::noCollectionEntry);
    // The format of the collection also decides how the media map is read and whether the media
    // files need decompressing.
    bool modern = collection->name == "collection.anki21b";

    fs::path databaseFile = folder / "source.anki2";
    extract(archive, *collection, folder / "source.anki2.packed", databaseFile, modern);
    // Counts bytes really on disk, which after decompression can far exceed the declared sizes.
    // The media files are added to it below.
    std::uint64_t writtenTotal = sizeOrZero(databaseFile);

    fs::path mediaFolder = folder / "media";
    // Created even when the package has no media map, so the prepared folder always has it.
    if (::mkdir(mediaFolder.c_str(), 0700) != 0) failFile("Couldn't create", mediaFolder, errno);

    // The media are unpacked while the collection converts, which reads only
    // the database: the archive serves one thread. A failure of the
    // conversion is the one reported, as when the media came after it.
    Converted converted;
    std::int64_t mediaCount = 0;
    const ZipEntry* mapEntry = archive.find("media");
    // The two parts must not share anything they write: part 0 sets only converted, while part 1
    // alone uses the archive, writtenTotal and mediaCount. Without a media map only part 0 runs.
    Parallel::forEach(mapEntry != nullptr ? 2 : 1, [&](std::size_t part) {
        if (part == 0) {
            // Stays open, read-only, until the conversion ends.
            ImportDatabase database(databaseFile);
            converted = convert(database);
            std::vector<std::string_view> bundle;
            // The bundle is either one text in data or a list of pieces to be written one after
            // the other. These are views, so converted must stay unchanged until both steps below
            // are done.
            if (converted.pieces.empty()) bundle.emplace_back(converted.data);
            for (const std::string& piece : converted.pieces)
                bundle.emplace_back(piece);
            // The write waits mostly on the disk, which leaves the cores to the check.
            Parallel::forEach(check ? 2 : 1, [&](std::size_t step) {
                // With a check, step 0 checks while step 1 writes; without one, the single step
                // writes. The file may thus exist before the check fails, and the staging folder
                // then takes it away.
                if (step == 1 || !check) return writeFileAtomically(folder / "bundle.json", bundle, WriteOptions{});
                check(bundle);
            });
            return;
        }
        fs::path mapFile = folder / "media-map";
        extract(archive, *mapEntry, folder / "media-map.packed", mapFile, modern);
        std::string mapBytes = readFile(mapFile);
        MediaPairs pairs = modern ? modernMediaMap(mapBytes) : legacyMediaMap(mapBytes);
        // Frees the raw map before the long extraction. The pairs hold their own copies of the
        // names.
        mapBytes = std::string();

        std::unordered_set<std::string> canonicalNames;
        // Views into the strings of pairs, which therefore must not be changed while this set is
        // in use.
        std::unordered_set<std::string_view> entryNames;
        canonicalNames.reserve(pairs.size());
        entryNames.reserve(pairs.size());
        for (const auto& [zipName, fileName] : pairs) {
            // Names are compared composed and lowercased: "Cat.jpg" and "cat.jpg" would be one
            // file on a file system that ignores case, so the second one refuses the package.
            const ZipEntry* entry = archive.find(zipName);
            // One entry named twice would be extracted once per name: a small
            // package could fill the disk.
            if (!safeName(fileName) || entry == nullptr || !entryNames.insert(zipName).second ||
                !canonicalNames.insert(text::lowercased(text::nfc(fileName))).second) {
                throw ImportFailure(Kind::unsafeMediaFile);
            }
            fs::path target = mediaFolder / fileName;
            // One temporary name is enough because the files are extracted one at a time, and each
            // call moves or removes it before returning.
            extract(archive, *entry, folder / "media-file.packed", target, modern);
            writtenTotal += sizeOrZero(target);
            // Tested after each file, so the import stops at the first one that takes the total
            // over the limit.
            if (writtenTotal > maximumTotalBytes) throw ImportFailure(Kind::expandedTooLarge);
        }
        mediaCount = static_cast<std::int64_t>(pairs.size());

        std::error_code error;
        fs::remove(mapFile, error);
        if (error) failFile("Couldn't remove", mapFile, error.value());
    });

    PreparedCollection prepared;
    prepared.cards = converted.cards;
    prepared.reviews = converted.reviews;
    prepared.media = mediaCount;
    prepared.decks = converted.decks;
    prepared.adjustedPresets = std::move(converted.adjustedPresets);
    prepared.hold = std::move(hold);
    // Released last, after the lock has moved into the result. From here on the caller owns the
    // folder, and it stays locked for as long as the hold lives.
    prepared.directory = staging.release();
    return prepared;
}

} // namespace

// The lock belongs to the open descriptor, so it lasts until the last copy of the shared pointer
// is gone, or the process ends.
std::shared_ptr<FileDescriptor> holdStaging(const fs::path& folder) {
    auto hold = std::make_shared<FileDescriptor>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (hold->get() < 0) failFile("Couldn't open", folder, errno);
    // Nothing else knows the new folder yet, so the lock is free.
    if (::flock(hold->get(), LOCK_EX | LOCK_NB) != 0) failFile("Couldn't lock", folder, errno);
    return hold;
}

void sweepStaging(const fs::path& parent) {
    sweepStaging(parent, std::vector<std::string_view>(std::begin(stagingPrefixes), std::end(stagingPrefixes)));
}

// Works on a best-effort basis: a parent that is missing or can't be read ends the loop without an
// error.
void sweepStaging(const fs::path& parent, const std::vector<std::string_view>& prefixes) {
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const bool staging = std::any_of(prefixes.begin(), prefixes.end(),
                                         [&](std::string_view prefix) { return name.starts_with(prefix); });
        std::error_code kindError;
        // is_directory follows symbolic links, so a link to a folder needs the second test to be
        // skipped.
        if (!staging || !entry->is_directory(kindError) || entry->is_symlink(kindError)) continue;
        FileDescriptor folder(::open(entry->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A live import holds its folder; a killed one's lock went with its process.
        if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code ignored;
        // Deleted while the lock is still held; the descriptor closes at the end of each round.
        // What can't be removed is left for a later sweep.
        fs::remove_all(entry->path(), ignored);
    }
}

PreparedCollection prepare(const fs::path& package, const fs::path& parent, const Converter& convert) {
    return prepare(package, parent, convert, {});
}

// The parent must exist before the sweep and the staging folder. Sweeping first also clears what
// ended imports left behind before new space is needed.
PreparedCollection prepare(const fs::path& package, const fs::path& parent, const Converter& convert,
                           const BundleCheck& check) {
    createPrivateFolders(parent);
    sweepStaging(parent);
    try {
        return stage(package, parent, convert, check);
    } catch (const std::bad_alloc&) {
        // The staging folder is gone by now, and so is the memory it held.
        throw ImportFailure(Kind::outOfMemory);
    }
}

} // namespace vellorin::AnkiImport
