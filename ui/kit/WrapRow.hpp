// A row of controls that goes on to the next line where the width ends, so no
// control is squeezed below its size and cut.
#pragma once

#include <QLayout>
#include <vector>

namespace vellorin {

class WrapRow : public QLayout {
public:
    explicit WrapRow(QWidget* parent = nullptr, int spacing = 0);
    ~WrapRow() override;

    // Puts a widget at `index` of the row (appended when out of range).
    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool place) const;
    std::vector<QLayoutItem*> items_;
    int gap_;
};

} // namespace vellorin
