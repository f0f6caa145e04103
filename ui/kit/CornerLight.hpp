// The small round button beside a card (the memory hook, the answer picture,
// the deep dive): a translucent disc with a painted face, which spins while busy.
#pragma once

#include <QAbstractButton>

class QTimer;

namespace vellorin {

// A 36 × 36 disc with a painted face; the clickable square reaches 4 points beyond it.
class CornerLight : public QAbstractButton {
public:
    enum class Face { bulb, bulbLit, picture, pictureAdded, busy, bubbles, bubblesLit };
    explicit CornerLight(QWidget* parent = nullptr);
    void setFace(Face face);
    Face face() const { return face_; }
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(class QPaintEvent* event) override;

private:
    Face face_ = Face::bulb;
    QTimer* spin_ = nullptr;
    int angle_ = 0;
};

} // namespace vellorin
