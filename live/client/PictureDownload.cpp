/*
 * Fetches one picture by following redirects in its own loop, so that each next address can be
 * tested before a request goes to it. Once a reply outside 300 to 399 ends the loop, the checks
 * run from headers to bytes: status and host, announced length, type, size cap, and last a small
 * trial decode. A failed check throws an ImageError, so the caller gets bytes and an extension
 * only from a reply that passed them all.
 */
#include "live/client/PictureDownload.hpp"

#include "core/media/ImageCodec.hpp"
#include "core/media/ImageError.hpp"

#include <chrono>

namespace vellorin {

namespace {

constexpr int maxRedirects = 5;

ServiceRequest pictureRequest(const QUrl& url) {
    ServiceRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(25);
    request.maxBodyBytes = maxPictureBytes;
    request.setHeader("User-Agent", "Veruduva/1.0 (https://veruduva.app)");
    return request;
}

bool onFileHost(const QUrl& url) {
    return url.isValid() && WebCardImage::isImageURL(url.toString(QUrl::FullyEncoded).toStdString());
}

} // namespace

QCoro::Task<DownloadedPicture> downloadPicture(WebCardImage image, std::shared_ptr<ServiceTransport> transport) {
    if (!image.valid()) throw ImageError::unverifiedSource();
    QUrl url(QString::fromStdString(image.imageURL), QUrl::StrictMode);
    ServiceResponse response;
    for (int hop = 0;; ++hop) {
        response = co_await transport->send(pictureRequest(url));
        if (response.status < 300 || response.status > 399) break;
        const auto location = response.header("Location");
        // Hops count from 0, so five redirects are followed and a sixth 3xx reply throws. A 3xx
        // without a Location, such as a 304, throws at once.
        if (!location || hop == maxRedirects) throw ImageError::notDownloadable();
        const QUrl next = url.resolved(QUrl(QString::fromUtf8(*location), QUrl::StrictMode));
        if (!onFileHost(next)) throw ImageError::notDownloadable(); // refused before the hop
        url = next;
    }
    // Also tests the starting address, which the loop did not.
    if (response.status != 200 || !onFileHost(url)) throw ImageError::notDownloadable();
    if (const auto length = response.header("Content-Length")) {
        bool known = false;
        const qint64 announced = length->trimmed().toLongLong(&known);
        if (!known || announced > maxPictureBytes) throw ImageError::notDownloadable();
    }
    // Parameters and case are dropped, so "Image/PNG; x=1" compares as "image/png".
    const QByteArray type = response.header("Content-Type").value_or(QByteArray()).split(';').front().trimmed().toLower();
    std::string extension;
    if (type == "image/jpeg") extension = "jpg";
    else if (type == "image/png") extension = "png";
    else throw ImageError::notDownloadable();
    if (response.overCap) throw ImageError::tooLarge();
    if (!ImageCodec::thumbnail(std::string_view(response.body.constData(), size_t(response.body.size())), 16, 0.5))
        throw ImageError::unreadable();
    co_return DownloadedPicture{std::move(response.body), std::move(extension)};
}

} // namespace vellorin
