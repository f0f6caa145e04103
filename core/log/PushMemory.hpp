// What earlier pushes of one sync manager learnt about the files they read,
// so that the next push checks what is already in the backup by sizes, file
// stamps and a hash of the part already copied instead of decoding it again.
// Guarded by the manager's ioLock. Kept in a small file beside this device's
// own state for the next process, which trusts each piece only where the
// files still match it (the stamps of the backup and the collection files,
// the hash of the local log's first bytes), and decodes the rest as a first
// push does.
#pragma once

#include "core/log/FileStamp.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct PushMemory {
    // A hash of bytes, to recognise a log's lines read before (not a guard
    // against tampering: the bytes that decide what may be overwritten are
    // compared). Fed in pieces of any length; value() is that of the bytes so far.
    class Hash {
    public:
        void add(std::string_view bytes) {
            size += bytes.size();
            if (pendingSize > 0) {
                const size_t taken = std::min(bytes.size(), sizeof pending - pendingSize);
                std::memcpy(pending + pendingSize, bytes.data(), taken);
                pendingSize += taken;
                bytes.remove_prefix(taken);
                if (pendingSize < sizeof pending) return;
                block(pending);
                pendingSize = 0;
            }
            for (; bytes.size() >= sizeof pending; bytes.remove_prefix(sizeof pending))
                block(bytes.data());
            if (!bytes.empty()) std::memcpy(pending, bytes.data(), bytes.size());
            pendingSize = bytes.size();
        }

        uint64_t value() const {
            uint64_t last[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
            for (size_t i = 0; i < pendingSize; ++i)
                last[i % 4] = mix(last[i % 4], static_cast<unsigned char>(pending[i]) + 1);
            uint64_t h = last[0] ^ std::rotl(last[1], 17) ^ std::rotl(last[2], 31) ^ std::rotl(last[3], 47) ^
                         size * 0xc2b2ae3d27d4eb4fULL;
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdULL;
            return h ^ (h >> 33);
        }

    private:
        static uint64_t mix(uint64_t lane, uint64_t word) {
            lane ^= word * 0xff51afd7ed558ccdULL;
            return std::rotl(lane, 29) * 0x9e3779b97f4a7c15ULL;
        }
        void block(const char* bytes) {
            for (int i = 0; i < 4; ++i) {
                uint64_t word;
                std::memcpy(&word, bytes + 8 * i, 8);
                lanes[i] = mix(lanes[i], word);
            }
        }

        uint64_t lanes[4] = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL,
                             0x27d4eb2f165667c5ULL};
        char pending[32] = {};
        size_t pendingSize = 0;
        uint64_t size = 0;
    };

    // A run of whole lines at the start of a log: its length, the hash of its
    // bytes, how many entries it decodes into, and whether it is plain
    // (ReviewUnion::LineFacts) with `lastTs` the time of its last entry.
    struct Lines {
        uint64_t size = 0;
        uint64_t hash = 0;
        int64_t entries = 0;
        bool plain = false;
        double lastTs = 0;
    };
    // The local log's lines counted by the last push.
    std::optional<Lines> local;
    // This device's backup as the last push verified it, and its stamp then.
    std::optional<Lines> backup;
    std::optional<FileStamp> backupStamp;
    // Entries of other devices' logs counted for the state, by file.
    std::map<std::filesystem::path, std::pair<FileStamp, int64_t>> peerEntries;
    // The local and shared collection files when last found the same.
    std::optional<std::pair<FileStamp, FileStamp>> sameBundle;
    // The shared folder as the last push that reached it found it. One that
    // was a file system of its own and is no longer (the bare folder a gone
    // mount leaves) takes no push: what it took would reach no other device.
    struct Root {
        std::string path;
        bool mountPoint = false;
        bool operator==(const Root&) const = default;
    };
    std::optional<Root> root;
    // Room for the blocks a push reads through, kept warm between pushes.
    std::vector<char> block;

    // The file the memory is kept in, in this device's support folder.
    static std::filesystem::path fileIn(const std::filesystem::path& supportDir);
    // The text kept for `deviceID`: the counts and stamps with a check of their own.
    std::string encoded(std::string_view deviceID) const;
    // What `text` remembers for `deviceID`; nothing when it is another
    // device's, damaged or not a memory at all.
    static PushMemory decoded(std::string_view text, std::string_view deviceID);
};

} // namespace vellorin
