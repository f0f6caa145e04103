/*
 * Finds rows by arithmetic: painting, hit testing, scrolling and selection work from one cached
 * row height and the scroll bar's value, a pixel offset. rowHeight measures the first row on
 * demand and keeps the result until setModel or a font or style change clears it. updateGeometries
 * turns the row count and that height into the scroll range, and contentChanged runs it when rows
 * are inserted, removed or laid out anew.
 */
#include "ui/kit/UniformRowList.hpp"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace vellorin {

UniformRowList::UniformRowList(QWidget* parent) : QAbstractItemView(parent) {
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void UniformRowList::setModel(QAbstractItemModel* model) {
    QAbstractItemView::setModel(model);
    height_ = 0;
    if (!model) return;
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, &UniformRowList::contentChanged);
    // A reset repaints through the view's own delayed layout; one repaint is enough.
    connect(model, &QAbstractItemModel::modelReset, this, &UniformRowList::updateGeometries);
    connect(model, &QAbstractItemModel::layoutChanged, this, &UniformRowList::contentChanged);
}

// The range comes first, because a shorter list can pull the scroll bar's value back and so change
// which rows the repaint shows.
void UniformRowList::contentChanged() {
    updateGeometries();
    viewport()->update();
}

int UniformRowList::rows() const { return model() ? model()->rowCount(rootIndex()) : 0; }

int UniformRowList::rowHeight() const {
    // Zero means not yet measured, so an empty list is asked again once it has a row. A measured
    // height is at least 1, as rowsIn divides by it.
    if (height_ == 0 && rows() > 0 && itemDelegate()) {
        QStyleOptionViewItem option;
        const_cast<UniformRowList*>(this)->initViewItemOption(&option);
        option.rect = QRect(0, 0, viewport()->width(), 0);
        height_ = std::max(1, itemDelegate()->sizeHint(option, model()->index(0, 0, rootIndex())).height());
    }
    return height_;
}

int UniformRowList::verticalOffset() const { return verticalScrollBar()->value(); }

QRect UniformRowList::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= rows()) return {};
    // With rows 30 pixels high, row 100,000,000 starts at 3,000,000,000, past the largest int, so
    // the place is narrowed only after the range check.
    const int64_t top = int64_t(index.row()) * rowHeight() - verticalOffset();
    if (top > INT_MAX / 2 || top < INT_MIN / 2) return {}; // far off screen
    return {0, int(top), viewport()->width(), rowHeight()};
}

std::pair<int, int> UniformRowList::rowsIn(int top, int bottom) const {
    const int height = rowHeight();
    if (height == 0 || bottom < top) return {0, -1};
    const int64_t offset = verticalOffset();
    // Rows 20 high at offset 50, asked for 0 to 99, give 50 / 20 = 2 and 149 / 20 = 7, so rows 2
    // to 7; in a list of 5 rows last becomes 4. Below the end of the list first passes last, which
    // callers must read as no row.
    const int64_t first = std::max<int64_t>(0, (offset + top) / height);
    const int64_t last = std::min<int64_t>(rows() - 1, (offset + bottom) / height);
    return {int(first), int(last)};
}

QModelIndex UniformRowList::indexAt(const QPoint& point) const {
    if (!viewport()->rect().contains(point)) return {};
    const auto [first, last] = rowsIn(point.y(), point.y());
    return first <= last ? model()->index(first, 0, rootIndex()) : QModelIndex();
}

void UniformRowList::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const int height = rowHeight();
    if (!index.isValid() || height == 0) return;
    const int64_t top = int64_t(index.row()) * height;
    const int64_t offset = verticalOffset();
    const int view = viewport()->height();
    int64_t wanted = offset;
    // EnsureVisible leaves a fully shown row where it is. Row 10, 20 high, in a view of 100 at
    // offset 0 ends at 220, so the offset becomes 220 - 100 = 120.
    if (hint == PositionAtTop || (hint == EnsureVisible && top < offset))
        wanted = top;
    else if (hint == PositionAtBottom || (hint == EnsureVisible && top + height > offset + view))
        wanted = top + height - view;
    else if (hint == PositionAtCenter)
        wanted = top - (view - height) / 2;
    verticalScrollBar()->setValue(int(std::clamp<int64_t>(wanted, 0, INT_MAX)));
}

QModelIndex UniformRowList::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = rows();
    if (count == 0) return {};
    // Without a current row the count starts from -1, so moving down lands on row 0; the final
    // clamp brings moves past either end back to the first or last row.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    const int page = std::max(1, viewport()->height() / std::max(1, rowHeight()));
    int row = current;
    switch (action) {
    case MoveUp:
    case MovePrevious: row = current - 1; break;
    case MoveDown:
    case MoveNext: row = current + 1; break;
    case MovePageUp: row = current - page; break;
    case MovePageDown: row = current + page; break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = count - 1; break;
    default: return currentIndex();
    }
    return model()->index(std::clamp(row, 0, count - 1), 0, rootIndex());
}

void UniformRowList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    const QRect area = rect.normalized();
    const auto [first, last] = rowsIn(area.top(), area.bottom());
    if (!selectionModel()) return;
    // An area without rows still passes its flags on with an empty selection, so that
    // ClearAndSelect drops the old one.
    if (first > last) {
        selectionModel()->select(QItemSelection(), flags);
        return;
    }
    selectionModel()->select(QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())),
                             flags);
}

QRegion UniformRowList::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const auto [shownFirst, shownLast] = rowsIn(0, viewport()->height());
    for (const QItemSelectionRange& range : selection) {
        // Cut to the rows on screen, a selected range of a million rows costs one rectangle and no
        // far-off position.
        const int first = std::max(range.top(), shownFirst), last = std::min(range.bottom(), shownLast);
        if (first > last) continue;
        const QRect top = visualRect(model()->index(first, 0, rootIndex()));
        region += QRect(top.topLeft(), QSize(top.width(), (last - first + 1) * rowHeight()));
    }
    return region;
}

void UniformRowList::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    const auto [first, last] = rowsIn(area.top(), area.bottom());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QModelIndex current = currentIndex();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        QStyleOptionViewItem option = base;
        option.rect = visualRect(index);
        if (selectionModel() && selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
        if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
        itemDelegate(index)->paint(&painter, option, index);
    }
}

void UniformRowList::updateGeometries() {
    const int64_t total = int64_t(rows()) * rowHeight();
    const int view = viewport()->height();
    // The largest offset puts the end of the list at the bottom of the view: 1000 rows of 20 in a
    // view of 300 give 20000 - 300 = 19700. A list that fits gives 0.
    verticalScrollBar()->setRange(0, int(std::clamp<int64_t>(total - view, 0, INT_MAX)));
    verticalScrollBar()->setPageStep(view);
    verticalScrollBar()->setSingleStep(std::max(1, rowHeight() / 3));
    QAbstractItemView::updateGeometries();
}

void UniformRowList::changeEvent(QEvent* event) {
    // Cleared before the base class handles the event, so that a layout it starts measures afresh.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) height_ = 0;
    QAbstractItemView::changeEvent(event);
}

} // namespace vellorin
