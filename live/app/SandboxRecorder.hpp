// The review recorder of the self-tests: its own Store over a sandbox's sync
// manager, every line appended to the sandbox's logs, a full reload after
// every append, nothing ever pushed, and the list of every review entry that
// passed through it so that a check can see exactly what a session recorded.
#pragma once

#include "live/app/CardThumbnails.hpp"
#include "live/study/ReviewRecorder.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

class SyncManager;

class SandboxRecorder : public ReviewRecorder {
public:
    // A picture name and the store to the picture's file, or none.
    using Pictures = std::function<std::optional<std::filesystem::path>(const std::string&, const Store&)>;

    // Loads the sandbox's collection; throws what loading throws. With a
    // picture lookup, rows get thumbnails of the pictures it finds.
    explicit SandboxRecorder(SyncManager& sync, Pictures pictures = {});
    ~SandboxRecorder() override;

    const Store* store() const override { return current ? &*current : nullptr; }
    fsrs::FSRSCard record(const ReviewLogEntry& entry) override;
    void appendAndReload(const ReviewLogEntry& entry) override;
    void appendContentAndReload(const std::vector<ContentRecord>& records) override;
    void backUpSoon() override {}
    CardThumbnails* thumbnails() override { return thumbnailCache.get(); }

    // A picture's file as the recorder's picture lookup finds it.
    std::optional<std::filesystem::path> pictureFile(const std::string& name) const;

    // Every review entry recorded or appended, in call order.
    const std::vector<ReviewLogEntry>& written() const { return entries; }

private:
    SyncManager& sync;
    Pictures pictures;
    std::optional<Store> current;
    std::vector<ReviewLogEntry> entries;
    std::unique_ptr<CardThumbnails> thumbnailCache;
};

} // namespace vellorin
