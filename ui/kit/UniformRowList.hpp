// A list whose rows all have the height the delegate gives its first row. A
// row's place is its number times that height, so the list lays nothing out
// and asks the model and the delegate only for the rows on screen: a million
// rows cost what a screenful costs, and a reset of the model costs nothing.
#pragma once

#include <QAbstractItemView>

namespace vellorin {

class UniformRowList : public QAbstractItemView {
public:
    explicit UniformRowList(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // The rows' height, 0 while there is no row to ask the delegate about.
    int rowHeight() const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void changeEvent(QEvent* event) override;

private:
    int rows() const;
    // Rows `first` to `last` (inclusive) that lie on screen, none when first > last.
    std::pair<int, int> rowsIn(int top, int bottom) const;
    void contentChanged();

    mutable int height_ = 0;
};

} // namespace vellorin
