// The small answer-side pictures of cards that rows show (history, walk
// recap, card browser). A request returns the bytes at once when they are
// ready; otherwise it starts one rendering in the background (at most one per
// card, however many rows ask) and the cache says `changed` when it lands, so
// the rows that asked redraw. Entries are never evicted or refreshed: a card
// rendered once keeps its thumbnail while the cache lives.
//
// Per card: not seen -> loading -> cached (JPEG bytes, or empty bytes when no
// picture could be made, which is never tried again). A card without a picture
// reference, or whose picture has no file, stays not seen.
//
// Main thread only, except the file resolver and the rendering, which run on
// a pool thread at low priority; nothing on the main thread reads a file.
#pragma once

#include "core/store/Store.hpp"

#include <QByteArray>
#include <QObject>
#include <QThreadPool>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vellorin {

class CardThumbnails : public QObject {
    Q_OBJECT
public:
    // Resolves a media name of the store to its file; must be callable from any thread.
    using File = std::function<std::optional<std::filesystem::path>(const std::string& name, const Store&)>;
    // Renders the answer side of a card's picture; tests replace it.
    using Render = std::function<std::optional<std::string>(const BundleCard&, const std::filesystem::path&)>;

    static constexpr int maxPixels = 320;

    explicit CardThumbnails(File file, Render render = {}, QObject* parent = nullptr);
    ~CardThumbnails() override;

    // The card's thumbnail, or none while it is made or when there is none.
    std::optional<QByteArray> thumbnail(const BundleCard& card, const Store& store);
    // The file of the card's picture; none when the card has no picture.
    std::optional<std::filesystem::path> pictureFile(const BundleCard& card, const Store& store) const;

    bool loading(int64_t cardID) const { return loading_.contains(cardID); }
    // Bytes held by finished thumbnails.
    size_t bytesHeld() const { return bytes_; }
    // Blocks until the renderings under way have finished (tests, benchmarks).
    void waitForRenderings();

signals:
    // A thumbnail finished (or failed).
    void changed(qint64 cardID);

private:
    File file_;
    Render render_;
    std::unordered_map<int64_t, QByteArray> cache_;
    std::unordered_set<int64_t> loading_;
    size_t bytes_ = 0;
    QThreadPool pool_;
};

} // namespace vellorin
