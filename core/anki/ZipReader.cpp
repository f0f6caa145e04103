// libzip's errors are translated here into ZipError, and nowhere else.
#include "core/anki/ZipReader.hpp"

#include "core/base/Files.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace vellorin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t bufferBytes = 16384;

std::string libzipText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

ZipEntryKind kindOf(zip_t* archive, zip_uint64_t index, std::string_view name) {
    if (!name.empty() && name.back() == '/') return ZipEntryKind::folder;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return ZipEntryKind::file;
    if (system == ZIP_OPSYS_UNIX) {
        mode_t mode = static_cast<mode_t>(attributes >> 16);
        switch (mode & S_IFMT) {
        case 0:
        case S_IFREG:
            return ZipEntryKind::file;
        case S_IFDIR:
            return ZipEntryKind::folder;
        case S_IFLNK:
            return ZipEntryKind::link;
        default:
            return ZipEntryKind::other;
        }
    }
    // MS-DOS attributes: 0x10 marks a folder.
    if ((attributes & 0x10) != 0) return ZipEntryKind::folder;
    return ZipEntryKind::file;
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};


void writeAll(int fd, const char* data, std::size_t length, const fs::path& target) {
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw ZipError(ZipError::Kind::fileSystem,
                           "Couldn't write " + target.string() + ": " + systemErrorText(errno));
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    return table;
}

} // namespace

std::uint32_t crc32Update(std::uint32_t crc, const void* bytes, std::size_t length) {
    const auto& table = crcTable();
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    crc = ~crc;
    for (std::size_t index = 0; index < length; ++index)
        crc = table[(crc ^ data[index]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

ZipReader::ZipReader(const fs::path& path) : location(path) {
    int code = 0;
    // Opened here first, so that a FIFO or a device is refused instead of read forever.
    try {
        FileDescriptor fd = openForReading(path);
        if (fd.get() < 0) code = ZIP_ER_NOENT;
        else {
            archive = zip_fdopen(fd.get(), ZIP_RDONLY, &code);
            if (archive != nullptr) fd.release(); // the archive closes it
        }
    } catch (const IrregularFileError&) {
        code = ZIP_ER_NOZIP;
    } catch (const FileError&) {
        code = ZIP_ER_OPEN;
    }
    if (archive == nullptr) {
        throw ZipError(ZipError::Kind::unreadableArchive,
                       "The file " + path.filename().string() +
                           " could not be read as a ZIP archive: " + libzipText(code) + ".");
    }
}

ZipReader::~ZipReader() {
    if (archive != nullptr) zip_discard(archive);
}

std::uint64_t ZipReader::entryCount() const {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

const std::vector<ZipEntry>& ZipReader::entries() {
    if (listed) return listing;
    std::uint64_t count = entryCount();
    listing.reserve(count);
    byName.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || stat.name == nullptr) {
            throw ZipError(ZipError::Kind::unreadableArchive,
                           "The ZIP directory of " + location.filename().string() +
                               " could not be read: " + zip_strerror(archive) + ".");
        }
        ZipEntry entry;
        entry.index = index;
        entry.name = stat.name;
        entry.kind = kindOf(archive, index, entry.name);
        entry.declaredSize = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        entry.crc32 = (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0;
        byName.emplace(entry.name, listing.size());
        listing.push_back(std::move(entry));
    }
    listed = true;
    return listing;
}

const ZipEntry* ZipReader::find(std::string_view name) {
    entries();
    auto found = byName.find(std::string(name));
    return found == byName.end() ? nullptr : &listing[found->second];
}

std::uint32_t ZipReader::extract(const ZipEntry& entry, const fs::path& target) {
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, entry.index, 0));
    if (!file) {
        throw ZipError(ZipError::Kind::unreadableEntry,
                       "The entry " + entry.name + " could not be opened: " + zip_strerror(archive) + ".");
    }
    FileDescriptor output(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.get() < 0) {
        throw ZipError(ZipError::Kind::fileSystem,
                       "Couldn't create " + target.string() + ": " + systemErrorText(errno));
    }

    std::array<char, bufferBytes> buffer;
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    for (;;) {
        zip_int64_t read = zip_fread(file.get(), buffer.data(), buffer.size());
        if (read < 0) {
            zip_error_t* error = zip_file_get_error(file.get());
            int code = zip_error_code_zip(error);
            if (code == ZIP_ER_CRC) {
                throw ZipError(ZipError::Kind::crcMismatch,
                               "The entry " + entry.name + " does not match its CRC-32.");
            }
            if (code == ZIP_ER_INCONS) {
                throw ZipError(ZipError::Kind::sizeMismatch,
                               "The entry " + entry.name +
                                   " does not hold the bytes its directory declares.");
            }
            throw ZipError(ZipError::Kind::unreadableEntry,
                           "The entry " + entry.name + " could not be read: " + zip_error_strerror(error) +
                               ".");
        }
        if (read == 0) break;
        std::size_t length = static_cast<std::size_t>(read);
        if (length > entry.declaredSize - total) {
            throw ZipError(ZipError::Kind::sizeMismatch,
                           "The entry " + entry.name + " holds more bytes than its directory declares.");
        }
        total += length;
        crc = crc32Update(crc, buffer.data(), length);
        writeAll(output.get(), buffer.data(), length, target);
    }
    if (total != entry.declaredSize) {
        throw ZipError(ZipError::Kind::sizeMismatch,
                       "The entry " + entry.name + " holds fewer bytes than its directory declares.");
    }
    if (::close(output.release()) != 0) {
        throw ZipError(ZipError::Kind::fileSystem,
                       "Couldn't write " + target.string() + ": " + systemErrorText(errno));
    }
    return crc;
}

} // namespace vellorin
