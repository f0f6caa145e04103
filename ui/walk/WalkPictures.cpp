/*
 * Loads the pictures for one moment of the walk and paints them in a grid. setMoment numbers each
 * change and starts show, which picks names and paths first, has decode run on the pool, then
 * publishes through put. The number is compared again after the wait, so a result overtaken by a
 * newer moment is dropped. The grid holds its own list, knows nothing of the loader, and works out
 * its arrangement at each paint.
 */
#include "ui/walk/WalkPictures.hpp"

#include "core/base/Diag.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/walk/WalkPictureLayout.hpp"
#include "core/walk/WalkScreenText.hpp"
#include "live/client/PoolTask.hpp"

#include <QPainter>
#include <QPointer>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vellorin {

namespace {

constexpr int longestSide = 2'048;
// No picture file of a card is worth more than this in memory.
constexpr std::streamoff largestFile = 256ll << 20;

std::optional<std::string> readPictureFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, so the sign is tested before the size is cast for the buffer. A
    // file of exactly 268,435,456 bytes still passes.
    if (size < 0 || size > largestFile) return std::nullopt;
    in.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

} // namespace

WalkPictureLoader::WalkPictureLoader(CurrentCard current, StoreNow store, FileFor file, QObject* parent)
    : QObject(parent), current_(std::move(current)), store_(std::move(store)), file_(std::move(file)) {}

void WalkPictureLoader::setMoment(std::optional<TutorEngine::PictureMoment> moment) {
    // moment_ starts out empty, so without started_ a first call with no moment would look
    // unchanged and be skipped.
    if (started_ && moment == moment_) return;
    started_ = true;
    moment_ = moment;
    // The number goes up for a cleared moment too, so a decode still running cannot bring its
    // pictures back.
    show(moment, ++generation_);
}

std::vector<WalkPicture>
WalkPictureLoader::decode(const std::vector<std::string>& names,
                          const std::vector<std::optional<std::filesystem::path>>& files) {
    std::vector<WalkPicture> pictures;
    for (size_t i = 0; i < names.size() && i < files.size(); ++i) {
        if (!files[i]) continue;
        std::optional<std::string> bytes = readPictureFile(*files[i]);
        if (!bytes) continue;
        std::optional<ImageCodec::Pixels> pixels = ImageCodec::pixels(*bytes, longestSide);
        if (!pixels || pixels->width <= 0 || pixels->height <= 0) continue;
        // This QImage only borrows the pixel buffer, which is gone after this turn of the loop, so
        // a deep copy is kept. The row length is passed because QImage otherwise expects rows
        // padded to 4 bytes: 5 pixels take 15 bytes here, not 16.
        QImage image(reinterpret_cast<const uchar*>(pixels->rgb.data()), pixels->width, pixels->height,
                     pixels->width * 3, QImage::Format_RGB888);
        pictures.push_back({names[i], image.copy()});
    }
    return pictures;
}

QCoro::Task<> WalkPictureLoader::show(std::optional<TutorEngine::PictureMoment> moment, uint64_t generation) {
    if (!moment) {
        put({}, {});
        co_return;
    }
    std::optional<BundleCard> card = current_ ? current_() : std::nullopt;
    const Store* store = store_ ? store_() : nullptr;
    // If the current card is no longer the one the moment names, the screen is cleared rather than
    // given another card's pictures.
    if (!card || card->id() != moment->card || !store) {
        put({}, {});
        co_return;
    }
    std::vector<std::string> names = TutorEngine::pictures(*card, moment->answered, *store);
    // The names are stored even when some files failed to decode, so those files are not tried
    // again while the names stay the same.
    if (names == shown_.names) co_return;
    if (names.empty()) {
        put({}, {});
        co_return;
    }
    // Where each picture lies is read here, beside the Store it comes from; only reading and decoding move
    // off.
    std::vector<std::optional<std::filesystem::path>> files;
    for (const std::string& name : names)
        files.push_back(file_ ? file_(name, *store) : std::nullopt);

    QPointer<WalkPictureLoader> self(this);
    ++running_;
    // The work holds copies and calls a static method, so the pool thread touches neither the
    // loader nor the Store.
    auto work = [names, files] { return decode(names, files); };
    auto decoding = runOnPool(*QThreadPool::globalInstance(), std::move(work));
    std::vector<WalkPicture> pictures = co_await decoding;
    // The loader may be destroyed during the wait, so no member, running_ included, may be used
    // before this test.
    if (!self) co_return;
    // Lowered before the number is compared, so that an overtaken decode also counts as finished
    // for settled().
    --running_;
    if (generation != generation_) {
        emit shownChanged(); // settled() may have changed
        co_return;
    }
    Diag::log(WalkScreenText::picturesLogLine(card->cid, moment->answered, static_cast<int>(names.size()),
                                              static_cast<int>(pictures.size())));
    put(std::move(names), std::move(pictures));
    emit shownChanged();
}

void WalkPictureLoader::put(std::vector<std::string> names, std::vector<WalkPicture> pictures) {
    if (names == shown_.names && pictures.size() == shown_.pictures.size()) return;
    shown_ = {std::move(names), std::move(pictures)};
    emit shownChanged();
}

// --- The grid ----------------------------------------------------------------------------

PictureGridView::PictureGridView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(10, 10);
}

void PictureGridView::setPictures(std::vector<WalkPicture> pictures) {
    pictures_ = std::move(pictures);
    setAccessibleName(QString::fromStdString(WalkScreenText::pictures(static_cast<int>(pictures_.size()))));
    update();
}

void PictureGridView::paintEvent(QPaintEvent*) {
    if (pictures_.empty()) return;
    std::vector<LayoutSize> shapes;
    for (const WalkPicture& picture : pictures_)
        shapes.push_back({double(picture.image.width()), double(picture.image.height())});
    auto arranged = PictureGrid::best(shapes, {double(width()), double(height())}, 6);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (size_t i = 0; i < pictures_.size() && i < arranged.frames.size(); ++i) {
        const LayoutRect& frame = arranged.frames[i];
        const QRectF target(frame.x, frame.y, frame.width, frame.height);
        painter.fillRect(target, Qt::white);
        painter.drawImage(target, pictures_[i].image);
    }
}

} // namespace vellorin
