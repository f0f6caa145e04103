// Mnemonics (memory hooks) of every device, folded per card.
//
// This device appends to "mnemonics.jsonl" in the support folder; the backup
// push copies it into the shared folder as devices/<device id>.mnemonics.jsonl,
// and every device reads all those copies. A line with the same `ts` and card
// as one read before is a repeat (this device's own copy) and counts once.
// Records apply in time order: a text becomes the card's active hook and joins
// its history; a `dismissed` record withdraws the active hook only.
#pragma once

#include "core/log/SyncConfig.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellorin {

class DeviceLogs;

struct MnemonicRecord {
    double ts = 0;       // Unix seconds when the hook was written
    std::string iso;     // the same moment, for people reading the file
    int64_t card_id = 0;
    std::string text;
    std::optional<std::string> model; // this system writes "veruduva"
    std::optional<bool> dismissed;    // read, never written here

    friend bool operator==(const MnemonicRecord&, const MnemonicRecord&) = default;

    // One line without its "\n", keys sorted, absent keys left out. Throws
    // JsonWriteError when a text is not UTF-8.
    std::string encoded() const;
    // None unless `ts`, `iso`, `card_id` and `text` are present and every
    // known key has its type.
    static std::optional<MnemonicRecord> decoded(std::string_view line);
};

struct MnemonicStore {
    std::filesystem::path url; // this device's side file
    std::unordered_map<int64_t, std::string> active;
    std::unordered_map<int64_t, std::vector<std::string>> history; // oldest first

    // Unix seconds; the default reads the system clock.
    using Clock = std::function<double()>;

    // This device's file, then the devices' copies in the shared folder (the
    // logs' current root). Never fails.
    static MnemonicStore load(const DeviceLogs& logs);

    // Appends one record to this device's file (a missing final newline is
    // restored first), then makes it the card's hook. Throws the encoding or
    // append error, leaving the store unchanged.
    MnemonicRecord add(int64_t cardID, std::string_view text, std::string_view model, const Clock& clock = {});

    // The records of one file in line order; unreadable files and lines add none.
    static std::vector<MnemonicRecord> decode(const std::filesystem::path& file);
    // The store over `records`, in the order they were read.
    static MnemonicStore fold(std::filesystem::path url, const std::vector<MnemonicRecord>& records);
};

} // namespace vellorin
