// The Linux stand-in for the cloud service: files are there or they are not.
#include "core/log/CloudFiles.hpp"

namespace vellorin {

DownloadStatus LocalCloudFiles::downloadingStatus(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error) ? DownloadStatus::current : DownloadStatus::queryFailed;
}

void LocalCloudFiles::requestDownload(const std::filesystem::path&) {}

} // namespace vellorin
