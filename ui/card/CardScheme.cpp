/*
 * Turns the path of a card page's request into a file, gives media addresses that lead back to
 * that page, and tells which pages need scripts. It keeps no state between calls.
 */
#include "ui/card/CardScheme.hpp"

#include <QByteArray>
#include <QRegularExpression>

namespace vellorin {

namespace fs = std::filesystem;

namespace CardScheme {

namespace {
constexpr std::string_view pagePath = "/page.html";
constexpr std::string_view mediaPath = "/media/";
} // namespace

std::optional<fs::path> resolve(const Page& page, const std::string& path) {
    if (path == pagePath) return page.file;
    if (!path.starts_with(mediaPath)) return std::nullopt;
    const QByteArray encoded = QByteArray::fromStdString(path.substr(mediaPath.size()));
    // Decoded before the lookup, so "a%20b.png" asks the media map for "a b.png".
    const std::string name = QByteArray::fromPercentEncoding(encoded).toStdString();
    const std::optional<fs::path> file = page.media.url(name);
    std::error_code error;
    // A link could lead out of the media folders.
    if (!file || !fs::is_regular_file(fs::symlink_status(*file, error))) return std::nullopt;
    return file;
}

Renderer::MediaMap served(Renderer::MediaMap media, const std::string& page) {
    media.served = std::string(name) + "://" + page + std::string(mediaPath);
    return media;
}

bool needsScripts(const std::string& html) {
    static const QRegularExpression scripted(QStringLiteral(R"(<script\b|<[^>]*\son[a-z]+\s*=)"),
                                             QRegularExpression::CaseInsensitiveOption);
    return scripted.match(QString::fromStdString(html)).hasMatch();
}

} // namespace CardScheme

} // namespace vellorin
