#include "cli/MediaPackCLI.hpp"

#include "core/anki/AnkiExport.hpp"
#include "core/log/SharedRoot.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <chrono>

namespace vellorin::CLI {

namespace {

std::string fileSize(int64_t bytes) {
    return AnkiExport::byteCount(bytes, false);
}

} // namespace

std::string packStatusLine(const MediaPack::Status& status) {
    std::string line = "pack: " + std::to_string(status.packed) + "/" + std::to_string(status.referenced) +
                       " files, " + fileSize(status.bytes) + ", " + std::to_string(status.stale) + " to (re)build";
    if (status.built) line += " · built " + *status.built;
    return line;
}

std::optional<std::string> packProgressLine(const MediaPack::Progress& progress) {
    if (progress.total <= 0 || (progress.done != progress.total && progress.done % 50 != 0)) return std::nullopt;
    return "\r" + progress.phase + " " + std::to_string(progress.done) + "/" + std::to_string(progress.total) +
           " — " + fileSize(progress.bytes);
}

std::string packDoneLine(double seconds, const MediaPackManifest& manifest) {
    return "\ndone in " + std::to_string(static_cast<int64_t>(seconds)) +
           "s: " + std::to_string(manifest.entries.size()) + " files, " + fileSize(manifest.totalBytes());
}

void mediaPack(bool statusOnly, const std::optional<std::filesystem::path>& given, std::ostream& out) {
    const Store store = Store::load(SyncManager::shared());
    const auto root = given ? given : currentRoot();
    if (!root) {
        out << "no shared folder configured\n";
        return;
    }
    out << packStatusLine(MediaPack::status(store.cards, store.mediaDir, *root)) << '\n';
    if (statusOnly) return;
    const auto start = std::chrono::steady_clock::now();
    const MediaPackManifest manifest =
        MediaPack::build(store.cards, store.mediaDir, *root, [&out](const MediaPack::Progress& progress) {
            if (auto line = packProgressLine(progress)) out << *line << std::flush;
        });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out << packDoneLine(seconds, manifest) << '\n';
}

} // namespace vellorin::CLI
