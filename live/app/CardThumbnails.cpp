/*
 * Serves card pictures from memory and fills that memory from pool jobs. A request passes the
 * cache, the loading set and the file lookup before a job starts. The job works on its own copies
 * and posts its bytes back as a queued call, so the cache, loading set and byte count need no
 * lock.
 */
#include "live/app/CardThumbnails.hpp"

#include "core/content/CardImage.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace vellorin {

CardThumbnails::CardThumbnails(File file, Render render, QObject* parent)
    : QObject(parent), file_(std::move(file)), render_(std::move(render)) {
    if (!render_)
        render_ = [](const BundleCard& card, const std::filesystem::path& at) {
            return CardImage::answerSide(card, at, maxPixels);
        };
    // Two pictures at a time keep a fast scroll from queueing far ahead of the screen.
    pool_.setMaxThreadCount(2);
}

// Keeps the object alive until the last job has posted; QObject's destructor then discards results
// still queued.
CardThumbnails::~CardThumbnails() { pool_.waitForDone(); }

void CardThumbnails::waitForRenderings() {
    pool_.waitForDone();
    // A finished job has only posted its result; delivering it here fills the cache before
    // returning.
    QCoreApplication::sendPostedEvents(this);
}

std::optional<std::filesystem::path> CardThumbnails::pictureFile(const BundleCard& card, const Store& store) const {
    const auto name = CardImage::picture(card);
    if (!name) return std::nullopt;
    return file_(*name, store);
}

std::optional<QByteArray> CardThumbnails::thumbnail(const BundleCard& card, const Store& store) {
    if (const auto found = cache_.find(card.cid); found != cache_.end()) {
        // Empty bytes record a failed rendering, so no new job starts.
        if (found->second.isEmpty()) return std::nullopt;
        return found->second;
    }
    if (loading_.contains(card.cid)) return std::nullopt;
    const auto at = pictureFile(card, store);
    if (!at) return std::nullopt;
    // Marked only once a file is known: just the posted result clears the mark, so an earlier
    // return would leave it set.
    loading_.insert(card.cid);
    QPointer<CardThumbnails> self(this);
    pool_.start(
        [self, card, at = *at, render = render_] {
            std::optional<std::string> jpeg;
            try {
                jpeg = render(card, at);
            } catch (...) {
                // An unreadable picture is a failed thumbnail, not a crash.
            }
            QByteArray bytes = jpeg ? QByteArray(jpeg->data(), static_cast<qsizetype>(jpeg->size())) : QByteArray();
            // The result goes back to the main thread; a cache already gone drops it.
            QMetaObject::invokeMethod(
                self.data(),
                [self, cid = card.cid, bytes = std::move(bytes)] {
                    if (!self) return;
                    // Never subtracted, as a cached card is not rendered again.
                    self->bytes_ += static_cast<size_t>(bytes.size());
                    self->cache_[cid] = bytes;
                    self->loading_.erase(cid);
                    // Emitted last, so a slot asking again finds the entry.
                    emit self->changed(cid);
                },
                Qt::QueuedConnection);
        },
        QThread::LowPriority);
    return std::nullopt;
}

} // namespace vellorin
