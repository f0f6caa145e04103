// The memory kept for the next process: its file, its text and the check of it.
#include "core/log/PushMemory.hpp"

#include "core/base/Json.hpp"

namespace vellorin {

namespace fs = std::filesystem;

namespace {

constexpr int memoryForm = 1;

nlohmann::json linesJson(const PushMemory::Lines& lines) {
    return {{"size", lines.size},
            {"hash", lines.hash},
            {"entries", lines.entries},
            {"plain", lines.plain},
            {"lastTs", lines.lastTs}};
}

nlohmann::json stampJson(const FileStamp& stamp) {
    return {{"device", stamp.device},
            {"inode", stamp.inode},
            {"size", stamp.size},
            {"modified", stamp.modified},
            {"changed", stamp.changed}};
}

// Throws nlohmann's errors for a member missing or of another type.
// A memory whose integer holds a fraction or a number past every integer is not one this program wrote.
struct NotWhole {};

template <typename T> T whole(const nlohmann::json& value) {
    if (!value.is_number_integer()) throw NotWhole{};
    return value.get<T>();
}

PushMemory::Lines linesOf(const nlohmann::json& value) {
    return {whole<uint64_t>(value.at("size")), whole<uint64_t>(value.at("hash")),
            whole<int64_t>(value.at("entries")), value.at("plain").get<bool>(),
            value.at("lastTs").get<double>()};
}

FileStamp stampOf(const nlohmann::json& value) {
    return {whole<uint64_t>(value.at("device")), whole<uint64_t>(value.at("inode")),
            whole<uint64_t>(value.at("size")), whole<int64_t>(value.at("modified")),
            whole<int64_t>(value.at("changed"))};
}

// The check written beside the rest: a file cut short or altered by a bit
// is not taken for a memory.
uint64_t checkOf(const nlohmann::json& tree) {
    PushMemory::Hash hash;
    hash.add(writeJson(tree));
    return hash.value();
}

} // namespace

fs::path PushMemory::fileIn(const fs::path& supportDir) {
    return supportDir / "push-memory.json";
}

std::string PushMemory::encoded(std::string_view deviceID) const {
    nlohmann::json tree = {{"form", memoryForm}, {"device", deviceID}};
    if (local) tree["local"] = linesJson(*local);
    if (backup && backupStamp) {
        tree["backup"] = linesJson(*backup);
        tree["backupStamp"] = stampJson(*backupStamp);
    }
    if (sameBundle) tree["sameBundle"] = {stampJson(sameBundle->first), stampJson(sameBundle->second)};
    if (root && simdjson::validate_utf8(root->path.data(), root->path.size()))
        tree["root"] = {{"path", root->path}, {"mountPoint", root->mountPoint}};
    // A path JSON cannot carry (not UTF-8) is left out: its log is counted again.
    nlohmann::json peers = nlohmann::json::array();
    for (const auto& [file, counted] : peerEntries) {
        const std::string path = file.string();
        if (simdjson::validate_utf8(path.data(), path.size()))
            peers.push_back(
                {{"file", path}, {"stamp", stampJson(counted.first)}, {"entries", counted.second}});
    }
    if (!peers.empty()) tree["peers"] = std::move(peers);
    tree["check"] = checkOf(tree);
    return writeJson(tree) + "\n";
}

PushMemory PushMemory::decoded(std::string_view text, std::string_view deviceID) {
    PushMemory memory;
    try {
        nlohmann::json tree = json::parseTreeOrDiscarded(text);
        if (!tree.is_object() || !tree.contains("check")) return {};
        const auto check = whole<uint64_t>(tree.at("check"));
        tree.erase("check");
        if (check != checkOf(tree) || !tree.contains("form") ||
            whole<int64_t>(tree.at("form")) != memoryForm || tree.value("device", std::string()) != deviceID)
            return {};
        if (tree.contains("local")) memory.local = linesOf(tree.at("local"));
        if (tree.contains("backup") && tree.contains("backupStamp")) {
            memory.backup = linesOf(tree.at("backup"));
            memory.backupStamp = stampOf(tree.at("backupStamp"));
        }
        if (tree.contains("sameBundle")) {
            const auto& pair = tree.at("sameBundle");
            memory.sameBundle = std::pair{stampOf(pair.at(0)), stampOf(pair.at(1))};
        }
        if (tree.contains("root"))
            memory.root = Root{tree.at("root").at("path").get<std::string>(),
                               tree.at("root").at("mountPoint").get<bool>()};
        if (tree.contains("peers"))
            for (const auto& peer : tree.at("peers"))
                memory.peerEntries[fs::path(peer.at("file").get<std::string>())] = {
                    stampOf(peer.at("stamp")), whole<int64_t>(peer.at("entries"))};
    } catch (const nlohmann::json::exception&) {
        return {};
    } catch (const NotWhole&) {
        return {};
    }
    return memory;
}

} // namespace vellorin
