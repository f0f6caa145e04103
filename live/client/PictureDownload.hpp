// The download of an answer picture's file. Every hop stays on the picture
// library's file hosts: each redirect is checked before it is followed (at
// most five), the reply must be a 200 of a JPEG or PNG no larger than 12 MiB,
// and the bytes must open as a picture. The extension to store comes from
// the checked type, never from the address.
#pragma once

#include "core/media/WebCardImage.hpp"
#include "live/client/ServiceTransport.hpp"

#include <QByteArray>
#include <memory>
#include <qcoro/qcorotask.h>
#include <string>

namespace vellorin {

struct DownloadedPicture {
    QByteArray bytes;      // as downloaded
    std::string extension; // "jpg" or "png"
};

inline constexpr int64_t maxPictureBytes = 12LL * 1024 * 1024;

// Throws ImageError for every refusal and the transport's error unchanged.
QCoro::Task<DownloadedPicture> downloadPicture(WebCardImage image,
                                               std::shared_ptr<ServiceTransport> transport = ServiceTransport::shared());

} // namespace vellorin
