/*
 * Paints the icon at seven sizes and hands the set to the theme lookup as its fallback, so an icon
 * exists even where the theme has none of that name.
 */
#include "ui/shell/AppIcon.hpp"

#include "ui/shell/DesktopEntry.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vellorin {

namespace {

// A blue rounded square with a white sound wave: what data/ holds as SVG.
QPixmap drawn(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes below are laid out on a 64-unit square: at size 16 the scale is 0.25, so the 60-unit
    // background comes out 15 pixels wide.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#2a6fdb"));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    painter.setBrush(Qt::white);
    const double heights[] = {12, 24, 36, 24, 12};
    for (int bar = 0; bar < 5; ++bar)
        painter.drawRoundedRect(QRectF(13 + bar * 8.5, 32 - heights[bar] / 2, 5, heights[bar]), 2.5, 2.5);
    return pixmap;
}

} // namespace

QIcon appIcon() {
    QIcon fallback;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        fallback.addPixmap(drawn(size));
    const QString name = QString::fromUtf8(desktopFileName.data(),
                                           static_cast<int>(desktopFileName.size()));
    return QIcon::fromTheme(name, fallback);
}

} // namespace vellorin
