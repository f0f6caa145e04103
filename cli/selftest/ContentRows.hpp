// What the content self-test's rows and families share: the sandbox's write
// and reload, the sample names
// written into cards, the proved line, the broken property, text and list
// tests, lookups in a loaded store, a sandboxed sync configuration, the
// "create" lines of a note written straight into the content log, a review
// line, and a pause that lets the event loop turn.
#pragma once

#include "cli/command/Command.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/store/Store.hpp"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vellorin::CLI {

// Appends each record as one line to the sandbox's content log, in order;
// the first failure stops it, the lines before it stay written.
using ContentWrite = std::function<void(const std::vector<ContentRecord>&)>;
// A fresh Store loaded through the sandbox's sync manager.
using ContentReload = std::function<Store()>;

} // namespace vellorin::CLI

namespace vellorin::CLI::ContentRows {

// Names the checks write into cards and answer with.
inline constexpr const char* painter = "Pablo Picasso";
inline constexpr const char* surname = "Picasso";
inline constexpr const char* sculptor = "Myron"; // sorts after "Discobole " and digits

// "  ✓ " + the property, on a line of its own.
inline void proved(std::ostream& out, const std::string& property) {
    out << "  ✓ " << property << '\n';
    out.flush();
}

// A broken property ends the run with its text.
inline void require(bool holds, const std::string& failure) {
    if (!holds) throw TestFailure(failure);
}

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

inline bool lists(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Characters, not bytes, of UTF-8 text.
inline size_t characterCount(std::string_view text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

inline const BundleCard* cardOf(const Store& store, int64_t id) {
    auto found = store.cardsByID.find(id);
    return found == store.cardsByID.end() ? nullptr : &store.cards[found->second];
}

// The field's text, empty when the card has no such field.
inline std::string fieldOf(const BundleCard& card, const std::string& name) {
    auto found = card.fields.find(name);
    return found == card.fields.end() ? std::string() : found->second;
}

// The ids of the store's cards (not its note ids).
inline Authoring::TakenIDs cardIDs(const Store& store) {
    Authoring::TakenIDs taken;
    for (const auto& [id, place] : store.cardsByID) taken.insert(id);
    return taken;
}

// The first `count` characters (not bytes) of UTF-8 text.
inline std::string firstCharacters(const std::string& text, size_t count) {
    size_t end = 0;
    for (size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

// The first note type of that name the store offers for creation.
inline std::optional<Store::CreatableNotetype> creatable(const Store& store, std::string_view name) {
    for (const auto& notetype : store.creatableNotetypes())
        if (notetype.meta.name == name) return notetype;
    return std::nullopt;
}

// A device of the sandbox: its four logs in `support`, its shared folder `cloud`.
inline SyncConfig sandboxConfig(const std::filesystem::path& support, const std::filesystem::path& cloud,
                                const std::string& deviceID, const std::string& deviceName) {
    return SyncConfig::inSupportFolder(support, cloud, DeviceIdentity{deviceID, deviceName});
}

// The "create" lines of one note at `at`, as the editor writes them: the note
// id minted first, then one card id per ordinal; each joins `taken`.
inline std::vector<ContentRecord> noteLines(const Store::CreatableNotetype& notetype, const std::string& deck,
                                            const FieldMap& fields, Authoring::TakenIDs& taken, double at) {
    const int64_t noteID = Authoring::mintID(taken, at);
    taken.insert(noteID);
    std::vector<ContentRecord> lines;
    for (int64_t ord : Authoring::ordinals(notetype.meta, fields)) {
        ContentRecord line;
        line.ts = at;
        line.iso = ContentRecord::isoText(at);
        line.kind = "card";
        line.card_id = Authoring::mintID(taken, at);
        taken.insert(*line.card_id);
        line.note_id = noteID;
        line.op = "create";
        line.deck = deck;
        line.notetype_id = notetype.id;
        line.ord = ord;
        line.fields = fields;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Sleeps for `length` while the event loop turns, so that background work
// (thumbnails, searches) lands on this thread in the meantime.
inline void pause(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

} // namespace vellorin::CLI::ContentRows
