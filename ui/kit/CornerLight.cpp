/*
 * Paints a small round button by hand and turns an arc on it while work runs. setFace picks the
 * picture and is the one place that starts or stops the timer; each tick moves angle_ on and asks
 * for a repaint, and paintEvent draws from face_, angle_ and the palette. Nothing here changes the
 * face on a click, so the owner calls setFace whenever its state changes.
 */
#include "ui/kit/CornerLight.hpp"
#include "ui/kit/Palette.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace vellorin {

CornerLight::CornerLight(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, for instance in a text field, and Tab passes
    // the button by.
    setFocusPolicy(Qt::NoFocus);
    spin_ = new QTimer(this);
    spin_->setInterval(60);
    connect(spin_, &QTimer::timeout, this, [this] {
        // Twelve ticks of 60 ms make a full turn, about 0.7 s; the remainder takes 330 + 30 back
        // to 0.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void CornerLight::setFace(Face face) {
    face_ = face;
    if (face == Face::busy) {
        // Setting busy again while it spins restarts the current interval but keeps angle_, so the
        // arc goes on from where it stood.
        spin_->start();
    } else {
        spin_->stop();
    }
    update();
}

void CornerLight::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(4.5, 4.5, 35, 35);
    // The shadow, then the disc of translucent material ringed by a hairline.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 31));
    painter.drawEllipse(disc.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
    QColor material = palette().color(QPalette::Window);
    // Held down, the disc turns fully opaque, which is the only sign of a press.
    material.setAlpha(isDown() ? 255 : 235);
    painter.setBrush(material);
    QColor ring = palette().color(QPalette::Mid);
    painter.setPen(QPen(ring, 0.5));
    // Drawn a quarter point inside the disc, the 0.5 wide ring ends exactly on its edge.
    painter.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));

    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QPointF centre = disc.center();
    switch (face_) {
    case Face::busy: {
        painter.setPen(QPen(secondary, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, counterclockwise, so the negated start turns
        // the arc clockwise as angle_ grows. The span of 270 leaves a quarter open, without which
        // no turning would show.
        painter.drawArc(QRectF(centre.x() - 7, centre.y() - 7, 14, 14), -angle_ * 16, 270 * 16);
        break;
    }
    case Face::bulb:
    case Face::bulbLit: {
        const bool lit = face_ == Face::bulbLit;
        const QColor colour = lit ? QColor("#f5c400") : secondary;
        painter.setPen(QPen(colour, 1.6));
        painter.setBrush(lit ? colour : QColor(Qt::transparent));
        painter.drawEllipse(QRectF(centre.x() - 6, centre.y() - 9, 12, 12));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(centre.x() - 3, centre.y() + 5), QPointF(centre.x() + 3, centre.y() + 5));
        painter.drawLine(QPointF(centre.x() - 2, centre.y() + 8), QPointF(centre.x() + 2, centre.y() + 8));
        break;
    }
    case Face::bubbles:
    case Face::bubblesLit: {
        // Two speech bubbles, the second with lines of text; filled once conversations are stored.
        const bool lit = face_ == Face::bubblesLit;
        const QColor colour = lit ? palette().color(QPalette::Highlight) : secondary;
        painter.setPen(QPen(colour, 1.5));
        painter.setBrush(lit ? colour : QColor(Qt::transparent));
        painter.drawRoundedRect(QRectF(centre.x() - 9, centre.y() - 8, 11, 8), 3, 3);
        // A lighter fill keeps the second bubble apart from the first, which it overlaps.
        painter.setBrush(lit ? colour.lighter(130) : QColor(Qt::transparent));
        const QRectF second(centre.x() - 3, centre.y() - 2, 12, 9);
        painter.drawRoundedRect(second, 3, 3);
        // On a filled bubble the text lines take the window colour, as its own colour would hardly
        // show.
        painter.setPen(QPen(lit ? palette().color(QPalette::Window) : colour, 1.1));
        painter.drawLine(QPointF(second.left() + 3, second.top() + 3.5), QPointF(second.right() - 3, second.top() + 3.5));
        painter.drawLine(QPointF(second.left() + 3, second.top() + 6), QPointF(second.right() - 5, second.top() + 6));
        break;
    }
    case Face::picture:
    case Face::pictureAdded: {
        const bool added = face_ == Face::pictureAdded;
        const QColor colour = added ? Palette::success() : secondary;
        painter.setPen(QPen(colour, 1.6));
        painter.setBrush(Qt::NoBrush);
        const QRectF frame(centre.x() - 9, centre.y() - 7, 15, 12);
        painter.drawRoundedRect(frame, 2, 2);
        QPainterPath hill;
        hill.moveTo(frame.left() + 1, frame.bottom() - 1);
        hill.lineTo(frame.left() + 6, frame.top() + 5);
        hill.lineTo(frame.right() - 1, frame.bottom() - 1);
        painter.drawPath(hill);
        // The badge: a plus, or a check mark once a picture was added.
        const QPointF badge(centre.x() + 7, centre.y() + 6);
        // The opaque fill hides the frame's lower right corner under the badge, so the badge must
        // come after the frame.
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawEllipse(badge, 4.5, 4.5);
        if (added) {
            painter.drawLine(badge + QPointF(-2.2, 0), badge + QPointF(-0.5, 1.8));
            painter.drawLine(badge + QPointF(-0.5, 1.8), badge + QPointF(2.4, -1.8));
        } else {
            painter.drawLine(badge + QPointF(-2.2, 0), badge + QPointF(2.2, 0));
            painter.drawLine(badge + QPointF(0, -2.2), badge + QPointF(0, 2.2));
        }
        break;
    }
    }
}

} // namespace vellorin
