// Test doubles for the sync manager's cloud service and clock.
//
// FakeCloud keeps some files only as placeholders (".<name>.icloud" on disk):
// a requested download lands after a set delay on the FakeClock, the next
// time the file's status is asked; a file with no delay never lands. Files it
// does not manage answer like LocalCloudFiles, or as not cloud items.
#pragma once

#include "core/base/Files.hpp"
#include "core/log/CloudFiles.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/SyncClock.hpp"
#include "core/sync/SyncManager.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellorin::testing {

class FakeClock final : public SyncClock {
public:
    double now() override { return time; }
    void sleep(double seconds) override {
        sleeps.push_back(seconds);
        if (seconds > 0) time += seconds;
    }
    double time = 1'789'743'600.0;
    std::vector<double> sleeps;
};

class FakeCloud final : public CloudFiles {
public:
    explicit FakeCloud(std::shared_ptr<FakeClock> clock) : clock(std::move(clock)) {}

    // Leaves only the placeholder of `file`; once requested, `content` lands
    // `delaySeconds` later (never without a delay).
    void addPlaceholder(const std::filesystem::path& file, std::string content,
                        std::optional<double> delaySeconds = std::nullopt) {
        writeFileAtomically(ReviewLog::placeholderPath(file), "placeholder");
        pending[file] = Pending{std::move(content), delaySeconds, std::nullopt};
    }

    DownloadStatus downloadingStatus(const std::filesystem::path& file) override {
        ++statusQueries[file];
        if (onStatus) onStatus(file);
        if (notCloudItems.count(file)) return DownloadStatus::notCloudItem;
        if (auto it = pending.find(file); it != pending.end()) {
            const Pending& p = it->second;
            if (p.requestedAt && p.delaySeconds && clock->now() >= *p.requestedAt + *p.delaySeconds) {
                writeFileAtomically(file, p.content);
                std::filesystem::remove(ReviewLog::placeholderPath(file));
                pending.erase(it);
                return DownloadStatus::current;
            }
            return DownloadStatus::notCurrent;
        }
        std::error_code error;
        return std::filesystem::exists(file, error) ? DownloadStatus::current : DownloadStatus::queryFailed;
    }

    void requestDownload(const std::filesystem::path& file) override {
        requests.push_back(file);
        if (refuseRequests) throw std::runtime_error("download refused");
        if (auto it = pending.find(file); it != pending.end() && !it->second.requestedAt)
            it->second.requestedAt = clock->now();
    }

    size_t requestsFor(const std::filesystem::path& file) const {
        size_t count = 0;
        for (const auto& request : requests)
            count += request == file;
        return count;
    }

    std::set<std::filesystem::path> notCloudItems;
    bool refuseRequests = false;
    // Runs at every status asked, before the answer: the world changing meanwhile.
    std::function<void(const std::filesystem::path&)> onStatus;
    std::vector<std::filesystem::path> requests;
    std::map<std::filesystem::path, int> statusQueries;

private:
    struct Pending {
        std::string content;
        std::optional<double> delaySeconds;
        std::optional<double> requestedAt;
    };
    std::shared_ptr<FakeClock> clock;
    std::map<std::filesystem::path, Pending> pending;
};

} // namespace vellorin::testing
