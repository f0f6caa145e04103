/*
 * Shows a field's media as widgets and turns drags into data and back. show() drops repeated
 * names, rebuilds the column at once with placeholders for pictures that have no thumbnail yet,
 * then has load() make the thumbnails on a thread pool and rebuild again when they arrive. Both
 * passes share pictures_, a cache keyed by media name that tile() reads. A tile carries its field
 * and name as a FieldAttachment, and DroppedMedia::from() reads that payload back on a drop, next
 * to files and raw picture bytes.
 */
#include "ui/editor/FieldMedia.hpp"

#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/CardImage.hpp"
#include "core/media/ImageCodec.hpp"
#include "live/client/PoolTask.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "ui/editor/FieldTextView.hpp"
#include "ui/kit/WindowContent.hpp"
#include "ui/kit/UiText.hpp"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <set>

namespace vellorin {

const char* FieldAttachment::mimeType() { return "application/x-vellorin-field-attachment"; }

QByteArray FieldAttachment::encoded() const {
    QJsonObject object{{"field", QString::fromStdString(field)}, {"name", QString::fromStdString(name)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Accepts nothing but a JSON object with both members as strings. Unparsable bytes make a null
// document, which is not an object, and a number under either key is refused instead of becoming
// an empty string.
std::optional<FieldAttachment> FieldAttachment::decoded(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    if (!object.value("field").isString() || !object.value("name").isString()) return std::nullopt;
    return FieldAttachment{object.value("field").toString().toStdString(), object.value("name").toString().toStdString()};
}

std::vector<DroppedMedia> DroppedMedia::from(const QMimeData& mime) {
    std::vector<DroppedMedia> items;
    for (const std::filesystem::path& file : FieldFace::mediaFiles(mime)) {
        // The file is read at once; one that cannot be read brings nothing.
        const std::optional<std::string> bytes = readFileIfExists(file);
        if (!bytes) continue;
        // The extension is what follows the last dot, in lower case and without the dot: Photo.PNG
        // gives png.
        std::string ext = QFileInfo(QString::fromStdString(file.string())).suffix().toLower().toStdString();
        items.push_back({Kind::bytes, *bytes, ext, {}});
    }
    // Raw picture data counts only when no file gave bytes, so a file dragged together with its
    // own picture does not arrive twice. If the files were all unreadable, the picture data still
    // gets its chance.
    if (items.empty())
        if (auto picture = FieldFace::pictureData(mime)) items.push_back({Kind::bytes, picture->first, picture->second, {}});
    if (mime.hasFormat(FieldAttachment::mimeType()))
        if (auto attachment = FieldAttachment::decoded(mime.data(FieldAttachment::mimeType())))
            items.push_back({Kind::moved, {}, {}, *attachment});
    return items;
}

namespace {

// A tile or chip that starts a drag of its attachment.
class DraggableMedia : public QFrame {
public:
    DraggableMedia(FieldAttachment attachment, QPixmap preview, QWidget* parent)
        : QFrame(parent), attachment_(std::move(attachment)), preview_(std::move(preview)) {
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) pressed_ = event->position().toPoint();
        QFrame::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Move events report held buttons in buttons(), not button(). The drag starts once the
        // pointer is far enough from the press point: with a start distance of 10, a shift of (6,
        // 3) sums to 9 and is still a click.
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - pressed_).manhattanLength() < QApplication::startDragDistance())
            return;
        // Qt disposes of the QDrag after the drop, and setMimeData gives it the mime data, so
        // neither is deleted here.
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setData(FieldAttachment::mimeType(), attachment_.encoded());
        drag->setMimeData(mime);
        if (!preview_.isNull()) drag->setPixmap(preview_);
        // exec blocks in its own event loop until the drop ends. Its result is not used: the tile
        // changes nothing itself, and the receiving side carries out the move.
        drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    }

private:
    FieldAttachment attachment_;
    QPixmap preview_;
    QPoint pressed_;
};

QPixmap placeholderPixmap(QSize size, double opacity) {
    QPixmap pixmap(size);
    // A new QPixmap has undefined pixels, so it is cleared first; the corners outside the rounded
    // shape then stay transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = QColor(128, 128, 128);
    fill.setAlphaF(opacity);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), 6, 6);
    painter.fillPath(path, fill);
    return pixmap;
}

// The image is scaled to fill the size exactly, so a size of another ratio would stretch it. The
// clip path must be set before drawing, as it cuts the corners.
QPixmap rounded(const QImage& image, QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), 6, 6);
    painter.setClipPath(path);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return pixmap;
}

} // namespace

FieldMedia::FieldMedia(ReviewRecorder& model, QWidget* parent) : QWidget(parent), model_(model) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    setVisible(false);
}

void FieldMedia::show(const std::string& field, const std::vector<std::string>& names) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    // insert reports whether the name was new, which keeps the first occurrence and the order: a,
    // b, a becomes a, b.
    for (const std::string& name : names)
        if (seen.insert(name).second) unique.push_back(name);
    // An unchanged list keeps its widgets, so frequent refreshes cost little and do not disturb a
    // drag. The field is compared too, because tiles hold it in their attachment.
    if (field == field_ && unique == unique_) return;
    field_ = field;
    unique_ = std::move(unique);
    rebuild();
    load();
}

QWidget* FieldMedia::tile(const std::string& name) {
    const QString shown = QString::fromStdString(name);
    auto* remove = new QToolButton;
    remove->setText(QString::fromUtf8("\u2715"));
    remove->setAutoRaise(true);
    remove->setAccessibleName(uiText("Remove ", "Retirer ") + shown);
    remove->setObjectName("removeMedia");
    remove->setStyleSheet("QToolButton { color: white; background: rgba(0,0,0,153); border-radius: 9px; "
                          "min-width: 18px; min-height: 18px; padding: 0; }");
    // The name is captured by value, since the parameter refers to an element of unique_, which a
    // later show() replaces. this-> is needed because the local button hides the callback of the
    // same name.
    connect(remove, &QToolButton::clicked, this, [this, name] {
        if (this->remove) this->remove(name);
    });
    if (CardImage::isImage(name)) {
        QImage image;
        double ratio = 1;
        if (auto found = pictures_.find(name); found != pictures_.end()) {
            image.loadFromData(found->second.data);
            ratio = found->second.ratio;
        }
        QPixmap shownPixmap, preview;
        if (!image.isNull()) {
            // Pictures are 200 high until the width reaches its cap of 400. A ratio of 1.5 gives
            // 300 by 200; a ratio of 3 would be 600 wide, so it becomes 400 by 133.
            const double width = std::min(ratio * 200.0, 400.0);
            shownPixmap = rounded(image, QSize(int(width), int(width / ratio)));
            // The drag preview fits into 120 by 90, whose ratio is 4:3. Wider pictures are bound
            // by the width (1.5 gives 120 by 80), narrower ones by the height (1 gives 90 by 90).
            preview = ratio >= 4.0 / 3.0 ? rounded(image, QSize(120, int(120 / ratio)))
                                         : rounded(image, QSize(int(90 * ratio), 90));
        } else {
            shownPixmap = placeholderPixmap(QSize(120, 84), 0.15);
            QPainter painter(&shownPixmap);
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(shownPixmap.rect(), Qt::AlignCenter, QString::fromUtf8("\U0001F5BC"));
            preview = placeholderPixmap(QSize(120, 90), 0.3);
        }
        auto* frame = new DraggableMedia({field_, name}, preview, this);
        frame->setObjectName("pictureTile");
        frame->setAccessibleName(uiText("Picture ", "Image ") + shown);
        auto* picture = new QLabel(frame);
        picture->setPixmap(shownPixmap);
        frame->setFixedSize(shownPixmap.size());
        remove->setParent(frame);
        remove->adjustSize();
        // The button overlays the top right corner outside any layout, so it needs its final size
        // before its position is worked out.
        remove->move(frame->width() - remove->width() - 4, 4);
        return frame;
    }
    auto* chip = new DraggableMedia({field_, name}, {}, this);
    chip->setObjectName("soundChip");
    chip->setStyleSheet("#soundChip { background: rgba(128,128,128,90); border-radius: 12px; }");
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    row->addWidget(new QLabel(QString::fromUtf8("\u223F"), chip));
    auto* label = new QLabel(chip);
    // Eliding in the middle keeps both the start of the name and its extension readable.
    label->setText(fontMetrics().elidedText(shown, Qt::ElideMiddle, 280));
    row->addWidget(label);
    remove->setParent(chip);
    row->addWidget(remove);
    // The stretch in this outer row takes the spare width, so the chip stays as narrow as its
    // contents.
    auto* line = new QWidget(this);
    auto* holder = new QHBoxLayout(line);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(chip);
    holder->addStretch();
    return line;
}

void FieldMedia::rebuild() {
    // takeAt hands over the layout item but not its widget, so both are disposed of. The widget
    // goes through deleteLater because a rebuild can be set off by the click of a remove button
    // inside it, whose handler is still running.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (const std::string& name : unique_) column_->addWidget(tile(name), 0, Qt::AlignLeft);
    setVisible(!unique_.empty());
}

void FieldMedia::load() {
    const Store* store = model_.store();
    if (!store) return;
    std::vector<std::pair<std::string, std::filesystem::path>> pending;
    // Skips sounds, pictures already cached and names for which the store has no file; the last
    // keep their placeholder.
    for (const std::string& name : unique_)
        if (!pictures_.contains(name) && CardImage::isImage(name))
            if (auto file = store->mediaURL(name)) pending.emplace_back(name, *file);
    if (pending.empty()) return;
    QPointer<FieldMedia> self(this);
    // The work holds its own copy of the list and does not touch the widget, which belongs to the
    // interface thread and may be gone before the work ends.
    auto work = [pending] {
        std::map<std::string, Picture> made;
        for (const auto& [name, file] : pending) {
            // The try sits inside the loop so that one failing picture does not cost the others
            // their thumbnails.
            try {
                const std::optional<std::string> bytes = readFileIfExists(file);
                if (!bytes) continue;
                auto thumbnail = ImageCodec::thumbnail(*bytes, 1000, 0.72);
                if (!thumbnail) continue;
                made[name] = {QByteArray::fromStdString(thumbnail->bytes),
                              double(thumbnail->widthPixels) / std::max(thumbnail->heightPixels, 1)};
            } catch (const std::exception&) {
                // An unreadable picture keeps its placeholder.
            }
        }
        return made;
    };
    // The widget pointer and the work are parameters, not captures: a coroutine copies its
    // parameters into its frame, while the captures of this temporary lambda would be gone after
    // the first suspension.
    [](QPointer<FieldMedia> self, auto work) -> QCoro::Task<> {
        auto loading = runOnPool(*QThreadPool::globalInstance(), std::move(work));
        std::map<std::string, Picture> made = co_await loading;
        // The QPointer is null if the field was closed while the work ran. With no new thumbnail,
        // a rebuild would change nothing.
        if (!self || made.empty()) co_return;
        // Results go into the cache even for names removed meanwhile; rebuild() follows unique_,
        // so those do not reappear.
        for (auto& [name, picture] : made) self->pictures_[name] = std::move(picture);
        self->rebuild();
    }(self, std::move(work));
}

} // namespace vellorin
