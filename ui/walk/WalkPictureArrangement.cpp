/*
 * Passes the rectangle Qt gives the layout, less its margins, to WalkPictureLayout and moves each
 * item to the frame that comes back. Items and frames are matched by position, so the order of
 * adding decides which part each item becomes. New picture shapes only mark the layout stale; the
 * frames are worked out in setGeometry.
 */
#include "ui/walk/WalkPictureArrangement.hpp"

#include <QWidget>
#include <cmath>

namespace vellorin {

WalkPictureArrangement::WalkPictureArrangement(QWidget* parent) : QLayout(parent) {
    setContentsMargins(16, 16, 16, 16);
}

WalkPictureArrangement::~WalkPictureArrangement() {
    // The layout owns its items. takeAt(0) gives null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WalkPictureArrangement::setShapes(std::vector<LayoutSize> shapes) {
    if (shapes == layout_.shapes) return;
    layout_.shapes = std::move(shapes);
    invalidate();
}

void WalkPictureArrangement::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* WalkPictureArrangement::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* WalkPictureArrangement::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

void WalkPictureArrangement::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    auto heightFor = [this](int part, double width) -> double {
        QLayoutItem* item = items_.value(part);
        if (!item) return 0;
        // Rounded down so that a part is not measured wider than its frame: 340.7 is asked as 340.
        const int w = static_cast<int>(std::floor(width));
        return item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
    };
    auto frames =
        layout_.place({double(area.x()), double(area.y()), double(area.width()), double(area.height())},
                      count(), heightFor);
    for (size_t i = 0; i < frames.size() && i < size_t(items_.size()); ++i) {
        const LayoutRect& frame = frames[i];
        items_[int(i)]->setGeometry(QRectF(frame.x, frame.y, frame.width, frame.height).toRect());
    }
}

} // namespace vellorin
