#include "core/anki/AnkiPackage.hpp"

#include "core/anki/ExportFailure.hpp"
#include "core/anki/ProtoWriter.hpp"
#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"

#include <array>
#include <list>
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
        if (size == 0) {
            readable = true;
            return;
        }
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

std::string randomLetters() {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::random_device device;
    std::string letters;
    for (int index = 0; index < 8; ++index) letters += hex[device() % 16];
    return letters;
}

void writeWhole(const fs::path& path, std::string_view bytes) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw FileError("Could not write " + path.string() + ": " + systemErrorText(errno));
    while (!bytes.empty()) {
        ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileError("Could not write " + path.string() + ": " + systemErrorText(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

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
        archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
        if (!archive) {
            zip_error_t details;
            zip_error_init_with_code(&details, error);
            std::string text = zip_error_strerror(&details);
            zip_error_fini(&details);
            throw FileError("Could not create the package " + path.string() + ": " + text);
        }
    }
    ~Archive() {
        if (archive) zip_discard(archive);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    void addBytes(const std::string& name, std::string bytes) {
        held.push_back(std::move(bytes));
        const std::string& kept = held.back();
        zip_source_t* source = zip_source_buffer(archive, kept.data(), kept.size(), 0);
        add(name, source);
    }
    void addFile(const std::string& name, const fs::path& file) {
        add(name, zip_source_file(archive, file.c_str(), 0, -1));
    }
    void close() {
        if (zip_close(archive) != 0) throw FileError("Could not write the package " + path.string() + ": " + failure());
        archive = nullptr;
    }

private:
    std::string failure() const { return zip_strerror(archive); }
    void add(const std::string& name, zip_source_t* source) {
        if (!source) throw FileError("Could not add " + name + " to the package: " + failure());
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw FileError("Could not add " + name + " to the package: " + failure());
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }

    fs::path path;
    zip_t* archive = nullptr;
    // Buffers libzip reads at close; a list never moves them.
    std::list<std::string> held;
};

// Removes the temporary package on every way out; after the final rename there is nothing left.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

} // namespace

std::string compress(std::string_view bytes) {
    std::string out(std::max<std::size_t>(ZSTD_compressBound(bytes.size()), 1), '\0');
    std::size_t length = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(length)) throw ExportFailure("The package could not be compressed.");
    out.resize(length);
    return out;
}

Packed write(const fs::path& database, const std::vector<AnkiExport::MediaFile>& media,
             const fs::path& destination, const fs::path& work, const AnkiExport::Progress& progress) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    fs::create_directories(folder);
    // libzip writes the archive under the name with ".XXXXXX" added, so that must fit the folder too.
    constexpr std::string_view zipSuffix = ".XXXXXX";
    fs::path roomy = temporarySibling(folder / destination.filename(),
                                      "." + randomLetters() + ".partial" + std::string(zipSuffix));
    std::string name = roomy.filename().string();
    name.resize(name.size() - zipSuffix.size());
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
            writeWhole(payload, compress(file.bytes()));
            archive.addFile("collection.anki21b", payload);
        }
        ProtoWriter map;
        const auto total = static_cast<std::int64_t>(media.size());
        for (const auto& item : media) {
            {
                MappedFile file(item.url);
                if (file.readable && file.size < (std::uint64_t(1) << 32)) {
                    ProtoWriter entry;
                    entry.field(1, std::span(reinterpret_cast<const std::uint8_t*>(item.name.data()), item.name.size()));
                    entry.byte(16);
                    entry.varint(file.size);
                    auto digest = sha1(file.bytes());
                    entry.field(3, digest);
                    map.field(1, entry.buffer);
                    const std::string name = std::to_string(packed.mediaFiles);
                    const fs::path payload = payloads.path() / name;
                    writeWhole(payload, compress(file.bytes()));
                    archive.addFile(name, payload);
                    packed.mediaFiles += 1;
                    packed.mediaBytes += static_cast<std::int64_t>(file.size);
                }
            }
            if (progress && packed.mediaFiles % 50 == 0)
                progress("Packing pictures and sounds", packed.mediaFiles, total);
        }
        archive.addBytes("media", compress(std::string_view(reinterpret_cast<const char*>(map.buffer.data()),
                                                            map.buffer.size())));
        archive.close();
    }
    // The package holds the learner's cards and reviews.
    ::chmod(temporary.path.c_str(), 0600);
    syncToDisk(temporary.path);
    std::error_code renamed;
    fs::rename(temporary.path, destination, renamed);
    if (renamed)
        throw FileError("Could not write the package " + destination.string() + ": " + renamed.message());
    std::error_code sized;
    auto size = fs::file_size(destination, sized);
    packed.bytes = sized ? 0 : static_cast<std::int64_t>(size);
    return packed;
}

} // namespace vellorin::AnkiPackage
