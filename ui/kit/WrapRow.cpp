/*
 * Measures and places a wrapping row with one routine: heightForWidth runs arrange without moving
 * anything, and setGeometry runs it again to place the items, so both break the lines by the same
 * rule. Items that are empty, such as hidden widgets, take neither room nor gap. The layout owns
 * its items until takeAt hands one to the caller.
 */
#include "ui/kit/WrapRow.hpp"

#include <QWidget>
#include <algorithm>

namespace vellorin {

WrapRow::WrapRow(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrapRow::~WrapRow() {
    // Deleting a QWidgetItem leaves its widget alone; that belongs to its parent widget.
    for (QLayoutItem* item : items_)
        delete item;
}

void WrapRow::insertWidget(int index, QWidget* widget) {
    addChildWidget(widget);
    auto* item = new QWidgetItem(widget);
    if (index < 0 || index >= int(items_.size()))
        items_.push_back(item);
    else
        items_.insert(items_.begin() + index, item);
    invalidate();
}

void WrapRow::addItem(QLayoutItem* item) {
    items_.push_back(item);
}
int WrapRow::count() const {
    return int(items_.size());
}
QLayoutItem* WrapRow::itemAt(int index) const {
    return index >= 0 && index < int(items_.size()) ? items_[size_t(index)] : nullptr;
}
QLayoutItem* WrapRow::takeAt(int index) {
    if (index < 0 || index >= int(items_.size())) return nullptr;
    QLayoutItem* item = items_[size_t(index)];
    items_.erase(items_.begin() + index);
    return item;
}

int WrapRow::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// The widest control alone on a line: narrower than that, one would be cut.
QSize WrapRow::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Everything on one line.
QSize WrapRow::sizeHint() const {
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // The gap counts only between shown items: widths 50, 60 and 70 with a gap of 8 give 50 +
        // 68 + 78 = 196.
        width += item->sizeHint().width() + (shown++ > 0 ? gap_ : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void WrapRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Lays the items out in lines within `rect`'s width; returns the height they take.
int WrapRow::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), lineHeight = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // QRect::right() is x + width - 1, hence the + 1. In a width of 200 with a gap of 10,
        // controls 80, 90 and 70 wide and 20 high bring x to 190 for the third; 190 + 70 passes
        // 200, so it starts a line at y 30 and the height is 50. The first item of a line stays
        // there even when too wide.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + gap_;
            lineHeight = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + gap_;
        lineHeight = std::max(lineHeight, size.height());
    }
    const QMargins m = contentsMargins();
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace vellorin
