/*
 * Builds a package archive from a database and a list of media files, and shows it under its final
 * name only once it is whole. Data goes from a memory-mapped source through zstd into a payload
 * file in a temporary folder, and from there into the archive as a stored entry. libzip reads
 * those payloads and the buffers kept in memory only when the archive is closed, so both must last
 * until then. Media files are compressed side by side in batches, but entries are added on the
 * calling thread in list order. Closing, syncing and renaming must follow in that order.
 */
#include "core/anki/AnkiPackage.hpp"

#include "core/anki/ExportFailure.hpp"
#include "core/anki/ProtoWriter.hpp"
#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"
#include "core/base/Parallel.hpp"

#include <algorithm>
#include <array>
#include <list>
#include <memory>
#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zstd.h>

namespace vellorin::AnkiPackage {

namespace {

namespace fs = std::filesystem;

// A file's bytes, memory-mapped; none when it cannot be opened or mapped.
class MappedFile {
public:
    // Failure is reported through `readable`, not thrown, so each caller decides whether an
    // unreadable file is an error or merely left out.
    explicit MappedFile(const fs::path& path) {
        FileDescriptor fd(-1);
        try {
            fd = openForReading(path);
        } catch (const FileError&) {
            return;
        }
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return;
        size = static_cast<std::uint64_t>(info.st_size);
        // mmap refuses a length of zero, so an empty file counts as readable without a mapping,
        // and `bytes` returns an empty view for it.
        if (size == 0) {
            readable = true;
            return;
        }
        // A mapping stays valid after its descriptor is closed, so only the address and the size
        // are kept for munmap.
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (mapped == MAP_FAILED) return;
        data = static_cast<const char*>(mapped);
        readable = true;
    }
    ~MappedFile() {
        if (data) ::munmap(const_cast<char*>(data), size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Must be asked before `bytes` is used: an empty view alone does not tell an empty file from
    // one that failed to open or map.
    bool readable = false;
    std::uint64_t size = 0;
    std::string_view bytes() const { return data ? std::string_view(data, size) : std::string_view(); }

private:
    const char* data = nullptr;
};

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
    std::array<std::uint8_t, 20> out{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha1(), nullptr);
    return out;
}

// Eight hexadecimal digits give 16^8, about 4.29 billion, names, which keeps packages being
// written beside the same destination from choosing the same temporary name.
std::string randomLetters() {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::random_device device;
    std::string letters;
    for (int index = 0; index < 8; ++index) letters += hex[device() % 16];
    return letters;
}

FileDescriptor createForWriting(const fs::path& path) {
    // O_EXCL makes the call fail when the path already exists, even as a link, so nothing is
    // overwritten. Mode 0600 applies from creation, leaving no moment at which others could open
    // the file.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw FileError("Could not write " + path.string() + ": " + systemErrorText(errno));
    return fd;
}

// Writes all of `bytes` to `fd`, the file at `path`.
void writeAll(const FileDescriptor& fd, const fs::path& path, std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take fewer bytes than offered: if 4 of 10 are accepted, the view shrinks
        // to the other 6 and the loop writes those next.
        ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            // A signal that arrives before a byte was written is no failure; the same bytes are
            // offered again.
            if (errno == EINTR) continue;
            throw FileError("Could not write " + path.string() + ": " + systemErrorText(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The temporary descriptor lives until the end of the full expression, so it is still open while
// `writeAll` runs.
void writeWhole(const fs::path& path, std::string_view bytes) { writeAll(createForWriting(path), path, bytes); }

// Takes a path because libzip has closed its own descriptor by then; fsync flushes the file's data
// whichever descriptor wrote it.
void syncToDisk(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || syncCalls().fsync(fd.get()) != 0)
        throw FileError("Could not write " + path.string() + ": " + systemErrorText(errno));
}

// The archive under construction; discarded unless closed.
class Archive {
public:
    explicit Archive(const fs::path& path) : path(path) {
        int error = 0;
        // ZIP_EXCL turns an existing file into an error, so an archive is never extended by
        // accident.
        archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
        if (!archive) {
            zip_error_t details;
            zip_error_init_with_code(&details, error);
            // The message belongs to `details`, so it is copied into a string before
            // zip_error_fini releases it.
            std::string text = zip_error_strerror(&details);
            zip_error_fini(&details);
            throw FileError("Could not create the package " + path.string() + ": " + text);
        }
    }
    ~Archive() {
        // Drops the pending entries without writing the archive; this is the path taken when an
        // exception leaves `write` before or during `close`.
        if (archive) zip_discard(archive);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    void addBytes(const std::string& name, std::string bytes) {
        held.push_back(std::move(bytes));
        // The address is taken only after the move into the list. Short strings, such as the two
        // bytes of "meta", can lie inside the string object itself, so a pointer taken earlier
        // would not survive the move.
        const std::string& kept = held.back();
        // The final 0 tells libzip not to free the buffer; it does not copy it either, so `held`
        // keeps ownership.
        zip_source_t* source = zip_source_buffer(archive, kept.data(), kept.size(), 0);
        add(name, source);
    }
    void addFile(const std::string& name, const fs::path& file) {
        // Start 0 and length -1 mean the whole file. It is read at close, so it must not be
        // removed or changed before that.
        add(name, zip_source_file(archive, file.c_str(), 0, -1));
    }
    void close() {
        // A failed zip_close leaves the archive open, so `failure` can still read its message and
        // the destructor still discards it. Success frees the handle, hence the null assignment
        // after it.
        if (zip_close(archive) != 0) throw FileError("Could not write the package " + path.string() + ": " + failure());
        archive = nullptr;
    }

private:
    std::string failure() const { return zip_strerror(archive); }
    void add(const std::string& name, zip_source_t* source) {
        if (!source) throw FileError("Could not add " + name + " to the package: " + failure());
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // libzip takes ownership of the source only when the entry was added; after a failure
            // it has to be freed here.
            zip_source_free(source);
            throw FileError("Could not add " + name + " to the package: " + failure());
        }
        // The large entries are already zstd-compressed, so deflating them again would cost time
        // for almost no gain.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }

    fs::path path;
    // Null after a successful `close`. The destructor's body runs before the members are
    // destroyed, so the buffers in `held` outlive the handle that points at them.
    zip_t* archive = nullptr;
    // Buffers libzip reads at close; a list never moves them.
    std::list<std::string> held;
};

// Removes the temporary package on every way out; after the final rename there is nothing left.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ignored;
        // The error_code form does not throw on a file system error, which matters in a destructor
        // that may run while another exception is under way. A missing file is not an error.
        fs::remove(path, ignored);
    }
};

struct CCtxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// `bytes` zstd-compressed at level 3 as one frame into the new file `path`,
// streamed through a small buffer and compressed on the cores there are.
void writeCompressed(const fs::path& path, std::string_view bytes) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
    // The pledged size lets the frame header state the content size, which streaming would
    // otherwise leave unknown; zstd reports an error if the input turns out to have another
    // length.
    if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), bytes.size())))
        throw ExportFailure("The package could not be compressed.");
    // A zstd without threads refuses workers and compresses on this thread alone, to the same bytes.
    const size_t workers = Parallel::workersFor(bytes.size(), std::size_t(8) << 20);
    if (workers > 1) ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, static_cast<int>(workers));
    const FileDescriptor fd = createForWriting(path);
    std::string buffer(ZSTD_CStreamOutSize(), '\0');
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    // All input is offered at once with ZSTD_e_end, and zstd advances `in` itself. Each round
    // empties one buffer to disk; the result is the amount still to be flushed, so 0 means that
    // the frame is complete.
    for (;;) {
        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        const std::size_t left = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_end);
        if (ZSTD_isError(left)) throw ExportFailure("The package could not be compressed.");
        writeAll(fd, path, std::string_view(buffer.data(), out.pos));
        if (left == 0) return;
    }
}

// What packing one media file made of it: its compressed payload waiting on disk.
struct PackedMedia {
    bool readable = false;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 20> digest{};
    fs::path payload;
};

// Runs on several threads at once, so it touches only its own item and payload path. A file that
// cannot be read or has 2^32 bytes or more comes back with `readable` false, while a failure to
// compress or write throws.
PackedMedia packMedia(const AnkiExport::MediaFile& item, const fs::path& payload) {
    PackedMedia packed;
    MappedFile file(item.url);
    if (!file.readable || file.size >= (std::uint64_t(1) << 32)) return packed;
    packed.readable = true;
    packed.size = file.size;
    packed.digest = sha1(file.bytes());
    writeWhole(payload, compress(file.bytes()));
    packed.payload = payload;
    return packed;
}

// Media files packed side by side, this many at a time between two reports of progress.
constexpr std::size_t mediaBatch = 50;

} // namespace

std::string compress(std::string_view bytes) {
    // ZSTD_compressBound is the worst-case size, so one call suffices; the string is then cut to
    // the real length. Empty input still yields a complete frame.
    std::string out(std::max<std::size_t>(ZSTD_compressBound(bytes.size()), 1), '\0');
    std::size_t length = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(length)) throw ExportFailure("The package could not be compressed.");
    out.resize(length);
    return out;
}

Packed write(const fs::path& database, const std::vector<AnkiExport::MediaFile>& media,
             const fs::path& destination, const fs::path& work, const AnkiExport::Progress& progress,
             const std::function<void()>& beforeShown) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    fs::create_directories(folder);
    // libzip writes the archive under the name with ".XXXXXX" added, so that must fit the folder too.
    constexpr std::string_view zipSuffix = ".XXXXXX";
    fs::path roomy = temporarySibling(folder / destination.filename(),
                                      "." + randomLetters() + ".partial" + std::string(zipSuffix));
    std::string name = roomy.filename().string();
    // Cuts the seven characters of the suffix off again: a name ending in
    // ".1A2B3C4D.partial.XXXXXX" becomes one ending in ".1A2B3C4D.partial".
    name.resize(name.size() - zipSuffix.size());
    // Declared before the archive, so on an exception the archive is discarded first and the file
    // removed afterwards.
    RemoveOnExit temporary{folder / name};
    // Compressed payloads wait on disk, not in memory, until the archive is closed.
    TemporaryFolder payloads("veruduva-pack-", work);

    Packed packed;
    {
        Archive archive(temporary.path);
        archive.addBytes("meta", std::string("\x08\x03", 2));
        {
            MappedFile file(database);
            if (!file.readable)
                throw FileError("Could not read the exported collection " + database.string() + ": " +
                                systemErrorText(errno ? errno : EIO));
            const fs::path payload = payloads.path() / "collection";
            writeCompressed(payload, file.bytes());
            archive.addFile("collection.anki21b", payload);
        }
        ProtoWriter map;
        const auto total = static_cast<std::int64_t>(media.size());
        std::vector<PackedMedia> batch;
        // 120 files make batches starting at 0, 50 and 100 that hold 50, 50 and 20 files.
        for (std::size_t start = 0; start < media.size(); start += mediaBatch) {
            const std::size_t count = std::min(mediaBatch, media.size() - start);
            batch.assign(count, PackedMedia{});
            const std::size_t workers = Parallel::workersFor(count, 4);
            Parallel::forEach(workers, [&](std::size_t worker) {
                // Each worker strides through the batch: with 4 workers, worker 1 takes 1, 5, 9
                // and so on. No index is shared, so the slots of `batch` need no lock.
                for (std::size_t index = worker; index < count; index += workers)
                    batch[index] = packMedia(media[start + index],
                                             payloads.path() / ("media-" + std::to_string(start + index)));
            });
            // Entries and their numbers follow the list's order, whichever file was packed first.
            for (std::size_t index = 0; index < count; ++index) {
                const PackedMedia& item = batch[index];
                if (item.readable) {
                    const std::string& name = media[start + index].name;
                    ProtoWriter entry;
                    entry.field(1, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
                    // The protobuf key of field 2 as a varint: 2 * 8 + 0 = 16.
                    entry.byte(16);
                    entry.varint(item.size);
                    entry.field(3, item.digest);
                    map.field(1, entry.buffer);
                    // The entry number counts packed files, not list positions. If the second of
                    // three files is unreadable, the third is stored as "1" from payload
                    // "media-2", and the map skips the same file, so numbers and map entries stay
                    // aligned.
                    archive.addFile(std::to_string(packed.mediaFiles), item.payload);
                    packed.mediaFiles += 1;
                    packed.mediaBytes += static_cast<std::int64_t>(item.size);
                }
                if (progress && packed.mediaFiles % 50 == 0)
                    progress("Packing pictures and sounds", packed.mediaFiles, total);
            }
        }
        archive.addBytes("media", compress(std::string_view(reinterpret_cast<const char*>(map.buffer.data()),
                                                            map.buffer.size())));
        // The payloads are read here, so this must come before `payloads` goes out of scope.
        archive.close();
    }
    // The package holds the learner's cards and reviews.
    ::chmod(temporary.path.c_str(), 0600);
    // Synced before the rename, so that the destination's name does not come to stand for data
    // that has not been flushed.
    syncToDisk(temporary.path);
    if (beforeShown) beforeShown();
    std::error_code renamed;
    // Both names lie in the same folder, so the rename stays within one file system and replaces
    // an existing destination in one step.
    fs::rename(temporary.path, destination, renamed);
    if (renamed)
        throw FileError("Could not write the package " + destination.string() + ": " + renamed.message());
    std::error_code sized;
    // The package is already in place, so failing to read its size is reported as 0 rather than
    // thrown.
    auto size = fs::file_size(destination, sized);
    packed.bytes = sized ? 0 : static_cast<std::int64_t>(size);
    return packed;
}

} // namespace vellorin::AnkiPackage
