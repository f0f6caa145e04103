// What the sync manager asks of the service that keeps the shared folder: is a
// file's local copy current, and please start downloading it.
//
// A cloud service may keep a file of the shared folder only as a placeholder
// (".<name>.icloud" beside it) until it is downloaded. On Linux the shared
// folder is any folder a file-sync tool keeps, with no such state: a present
// file is current, a missing one cannot be asked about, and a download request
// does nothing (LocalCloudFiles). Tests stand in a double that has placeholders
// and late downloads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellorin {

enum class DownloadStatus {
    queryFailed,  // the question could not be answered (no such file, no access)
    notCloudItem, // the file is not kept by a cloud service: nothing to wait for
    current,      // the local copy is the latest
    notCurrent,   // a placeholder or an older copy; a download may bring it
};

class CloudFiles {
public:
    virtual ~CloudFiles() = default;
    virtual DownloadStatus downloadingStatus(const std::filesystem::path& file) = 0;
    // Asks the service to start downloading; throws when it refuses.
    virtual void requestDownload(const std::filesystem::path& file) = 0;
    // Whether the service has carried the local copy up; none when it does
    // not say (not a cloud item, or the question failed).
    virtual std::optional<bool> isUploaded(const std::filesystem::path&) { return std::nullopt; }
    // The service's text for a failed upload of the file, if it reports one.
    virtual std::optional<std::string> uploadError(const std::filesystem::path&) { return std::nullopt; }
};

class LocalCloudFiles final : public CloudFiles {
public:
    DownloadStatus downloadingStatus(const std::filesystem::path& file) override;
    void requestDownload(const std::filesystem::path& file) override;
};

} // namespace vellorin
