/*
 * Paints a compact review habit strip: a streak headline with today's status, a grid of weeks
 * coloured by review level, and a line summing up the year. setSnapshot stores the data and
 * schedules a repaint, and paintEvent projects that data to the current time before drawing. Both
 * take their wording from texts, so the accessible name and the painted header follow the same
 * rules. Layout runs separately: heightForWidth and paintEvent each add up the same rows and gaps
 * around cellSize, so a change to one sum has to be made in the other.
 */
#include "ui/study/ReviewHeatmapStrip.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/stats/StatsFormat.hpp"
#include "core/stats/StatsSections.hpp"
#include "ui/kit/Palette.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>

namespace vellorin {

namespace {

constexpr double gap = 3;
constexpr int rowsGap = 10;

double currentTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The statistics calendar's greens, so the strip and the calendar agree.
QColor levelColour(int level, bool dark, const QColor& secondary) {
    // A day at level 0 takes the secondary text colour at 15% opacity, so it follows the palette
    // instead of the calendar's scale. Levels above 4 share the colour of level 4.
    if (level <= 0) {
        QColor faint = secondary;
        faint.setAlphaF(0.15);
        return faint;
    }
    return QColor::fromRgb(YearHeatmap::color(std::min(level, 4))
                               .resolved(dark ? StatsColor::Appearance::dark : StatsColor::Appearance::light));
}

} // namespace

ReviewHeatmapStrip::ReviewHeatmapStrip(int weeks, QWidget* parent) : QWidget(parent), weeks_(weeks) {
    setObjectName("home-review-heatmap");
    // Mouse events pass through to the widget underneath, so the strip never handles a click
    // itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, since the square cells grow taller as the strip gets
    // wider.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ReviewHeatmapStrip::setSnapshot(const HabitSnapshot& snapshot) {
    // Stored unprojected: each paint projects it afresh, so a repaint after midnight doesn't
    // depend on a new snapshot.
    snapshot_ = snapshot;
    const Texts said = texts(snapshot_.projected(currentTime()));
    setAccessibleName(QString::fromStdString(said.headline + ". " + said.today));
    setAccessibleDescription(QString::fromUtf8(inEnglish()
                                                   ? "Open detailed statistics"
                                                   : "Ouvrir les statistiques détaillées"));
    updateGeometry();
    update();
}

double ReviewHeatmapStrip::cellSize(double width, int columns) {
    // Too narrow a width, or no columns, gives a fixed 11, which also avoids dividing by zero.
    if (width <= 40 || columns <= 0) return 11;
    // Shares out what the gaps leave: 20 columns in 316 pixels give (316 - 57) / 20 = 12.95. Below
    // 6 the cells stop shrinking.
    return std::max(6.0, (width - gap * (columns - 1)) / columns);
}

// Expects a snapshot already projected to the current time, as both callers pass.
ReviewHeatmapStrip::Texts ReviewHeatmapStrip::texts(const HabitSnapshot& p) {
    Texts result;
    result.headline = p.streakHeadline();
    result.today = p.todayStatusLine();
    result.streak = p.streakCurrent >= 1;
    // True only while a streak is running and nothing has been studied today: a streak of 5 with 0
    // studied sets it, and the first study clears it.
    result.needsToday = p.streakCurrent >= 1 && p.studiedToday == 0;
    const std::string longest = StatsFormat::count(p.streakLongest, "day", p.calendar);
    result.year = inEnglish()
                      ? "Studied " + std::to_string(p.daysStudiedLastYear) + " of last 365 days \u00b7 longest " +
                            longest
                      : "\u00c9tudi\u00e9 " + std::to_string(p.daysStudiedLastYear) +
                            " des 365 derniers jours \u00b7 meilleure s\u00e9rie " + longest;
    return result;
}

int ReviewHeatmapStrip::heightForWidth(int width) const {
    const double cell = cellSize(width, weeks_);
    const int line = fontMetrics().height();
    // Seven day rows have six gaps between them. The final 1 makes up for the cast dropping the
    // fraction.
    return static_cast<int>(line + rowsGap + 7 * cell + 6 * gap + rowsGap + line + 1);
}

QSize ReviewHeatmapStrip::sizeHint() const { return {316, heightForWidth(316)}; }

void ReviewHeatmapStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const HabitSnapshot p = snapshot_.projected(currentTime());
    const Texts said = texts(p);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QColor primary = palette().color(QPalette::WindowText);
    // Dark mode is judged from the window colour's lightness, on a scale of 0 to 255.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QColor orange = Palette::warning();

    // Header: the flame, the streak, and today's status at the far end.
    QFont header = font();
    header.setBold(true);
    painter.setFont(header);
    const int line = QFontMetrics(header).height();
    QRect headerRow(0, 0, width(), line);
    painter.setPen(said.streak ? orange : secondary);
    const QString flame = QString::fromUtf8(said.streak ? "\u25b2" : "\u25b3");
    painter.drawText(headerRow, Qt::AlignLeft | Qt::AlignVCenter, flame);
    const int flameWidth = QFontMetrics(header).horizontalAdvance(flame) + 6;
    painter.setPen(primary);
    painter.drawText(headerRow.adjusted(flameWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(said.headline));
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setWeight(said.needsToday ? QFont::Medium : QFont::Normal);
    painter.setFont(caption);
    painter.setPen(said.needsToday ? orange : secondary);
    painter.drawText(headerRow, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(said.today));

    // The grid, oldest week on the left, the first weekday at the top.
    const auto columns = p.weekColumns(weeks_);
    const double cell = cellSize(width(), static_cast<int>(columns.size()));
    // Corners scale with the cell within limits: 12.95 gives 2.85, cut to 2.5, and 6 gives 1.32,
    // raised to 1.5.
    const double radius = std::clamp(cell * 0.22, 1.5, 2.5);
    double top = line + rowsGap;
    for (size_t c = 0; c < columns.size(); ++c) {
        for (size_t r = 0; r < columns[c].size(); ++r) {
            const HabitSnapshot::GridSlot& slot = columns[c][r];
            const QRectF box(c * (cell + gap), top + r * (cell + gap), cell, cell);
            QColor fill = slot.day ? levelColour(slot.level, dark, secondary) : secondary;
            // A slot without a day is kept at about 5% opacity, fainter than the 15% of a day at
            // level 0, so the grid stays rectangular.
            if (!slot.day) fill.setAlphaF(0.15 * 0.32);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, radius, radius);
            // Today gets a strong orange ring while the streak still needs it, and a thin pale one
            // once it has a count. With no streak and no count it gets none.
            if (slot.isToday && (said.needsToday || slot.count >= 1)) {
                QColor ring = said.needsToday ? orange : primary;
                ring.setAlphaF(said.needsToday ? 0.85 : 0.28);
                const double widthOfRing = said.needsToday ? 1.2 : 0.8;
                painter.setPen(QPen(ring, widthOfRing));
                painter.setBrush(Qt::NoBrush);
                // A pen stroke is centred on its path, so insetting by half its width (0.6 for
                // 1.2) keeps the ring inside the cell.
                const double in = widthOfRing / 2;
                painter.drawRoundedRect(box.adjusted(in, in, -in, -in), radius, radius);
            }
        }
    }

    // The year line, at the leading edge.
    const double yearTop = top + 7 * cell + 6 * gap + rowsGap;
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(QRectF(0, yearTop, width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(said.year));
}

} // namespace vellorin
