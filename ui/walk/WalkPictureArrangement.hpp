// The walk screen's parts around the card's pictures, as a Qt layout over
// WalkPictureLayout: items in the order header, picture grid, text column,
// then the grade-fix bar when there is one. Each part is asked its height for
// the width it would get; the layout takes all the space it is offered.
#pragma once

#include "core/walk/WalkPictureLayout.hpp"

#include <QLayout>
#include <QList>

namespace vellorin {

class WalkPictureArrangement : public QLayout {
public:
    explicit WalkPictureArrangement(QWidget* parent = nullptr);
    ~WalkPictureArrangement() override;

    // The pictures' pixel sizes, in order.
    void setShapes(std::vector<LayoutSize> shapes);
    const WalkPictureLayout& layout() const { return layout_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override { return {10, 10}; }
    QSize minimumSize() const override { return {10, 10}; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> items_;
    WalkPictureLayout layout_{{}, 16, 340, 300, 0};
};

} // namespace vellorin
