/*
 * Provides the building blocks of the statistics screen: text styles and colours taken from a
 * widget's own font and palette, cards, tiles, summary lines, a grid that wraps its cells, and the
 * base of the charts. The grid works out how many columns fit, gives each cell its height for that
 * width and passes the total to the surrounding layout as its minimum height. The chart base turns
 * pointer positions into x values and calls its callback only when the value changes.
 */
#include "ui/stats/StatsWidgets.hpp"
#include "ui/kit/Palette.hpp"

#include <QApplication>
#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorin {
namespace {

// The faint fill behind cards and tiles.
void paintStatsBackground(QWidget& widget) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::secondary(statsDark(widget) ? 46 : 31));
    painter.drawRoundedRect(QRectF(widget.rect()), 14, 14);
}

} // namespace

// Sizes are relative to the widget's current font: a base of 10 gives 11 for a headline, 8.5 for a
// caption and 16 for title2. Applying the result to a widget and asking again for the same widget
// would scale twice.
QFont statsFont(const QWidget& widget, StatsTextStyle style) {
    QFont font = widget.font();
    // A font set in pixels has a point size of -1; 10 then stands in as the base.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    switch (style) {
    case StatsTextStyle::headline:
        font.setPointSizeF(base + 1);
        font.setWeight(QFont::DemiBold);
        break;
    case StatsTextStyle::subheadline: font.setPointSizeF(base * 0.92); break;
    case StatsTextStyle::callout: font.setPointSizeF(base); break;
    case StatsTextStyle::caption: font.setPointSizeF(base * 0.85); break;
    case StatsTextStyle::caption2: font.setPointSizeF(base * 0.78); break;
    case StatsTextStyle::title2:
        font.setPointSizeF(base * 1.6);
        font.setWeight(QFont::DemiBold);
        break;
    }
    return font;
}

QColor statsSecondary(const QWidget& widget) {
    QColor color = widget.palette().color(QPalette::WindowText);
    // The alpha is set, not multiplied, so asking for a widget that is already dimmed gives the
    // same colour.
    color.setAlphaF(0.6);
    return color;
}

// Judges by the window colour of the widget's own palette: lightness runs from 0 to 255, and the
// lower half counts as dark.
bool statsDark(const QWidget& widget) { return widget.palette().color(QPalette::Window).lightness() < 128; }

QColor statsColor(const QWidget& widget, const StatsColor& color) {
    return QColor::fromRgb(color.resolved(statsDark(widget) ? StatsColor::Appearance::dark
                                                            : StatsColor::Appearance::light));
}

QLabel* statsLabel(const std::string& text, StatsTextStyle style, bool secondary, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setFont(statsFont(*label, style));
    // Deck names and other texts may contain angle brackets; as plain text they are shown as
    // written and not read as markup.
    label->setTextFormat(Qt::PlainText);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, statsSecondary(*label));
        label->setPalette(palette);
    }
    return label;
}

// --- StatsCard ---------------------------------------------------------------------------

StatsCard::StatsCard(const std::string& title, const std::optional<std::string>& subtitle, QWidget* parent)
    : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(10);
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* heading = statsLabel(title, StatsTextStyle::headline, false, this);
    heading->setObjectName("cardTitle");
    header->addWidget(heading);
    if (subtitle) {
        auto* below = statsLabel(*subtitle, StatsTextStyle::caption, true, this);
        below->setObjectName("cardSubtitle");
        below->setWordWrap(true);
        header->addWidget(below);
    }
    column_->addLayout(header);
    // The card takes the width it is offered, but grows no taller than its contents ask.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

// Contents stack below the header in the order of the calls, and the layout makes the card their
// parent.
void StatsCard::addContent(QWidget* content) { column_->addWidget(content); }

void StatsCard::paintEvent(QPaintEvent*) { paintStatsBackground(*this); }

// --- StatTile ----------------------------------------------------------------------------

StatTile::StatTile(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(4);
    label_ = statsLabel("", StatsTextStyle::subheadline, true, this);
    value_ = statsLabel("", StatsTextStyle::title2, false, this);
    detail_ = statsLabel("", StatsTextStyle::caption, true, this);
    value_->setObjectName("tileValue");
    detail_->setObjectName("tileDetail");
    for (QLabel* label : {label_, value_, detail_}) {
        label->setMinimumWidth(0);
        // The labels' text widths are ignored, so a long value cannot widen the tile; fitValue
        // adapts the text to the tile instead.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(label);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatTile::setTexts(const std::string& label, const std::string& value, const std::string& detail) {
    // The whole texts are kept apart from the labels, which may hold shortened ones. A tile that
    // grows wider can then show them in full again.
    fullLabel_ = QString::fromStdString(label);
    fullValue_ = QString::fromStdString(value);
    fullDetail_ = QString::fromStdString(detail);
    setAccessibleName(fullLabel_);
    fitValue();
}

void StatTile::paintEvent(QPaintEvent*) { paintStatsBackground(*this); }

void StatTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitValue();
}

// The value shrinks down to 70 % of its size before it is cut.
void StatTile::fitValue() {
    // Measured from the tile's font and not from the label's, which an earlier call may have
    // shrunk; repeated calls therefore do not shrink the value further.
    const QFont full = statsFont(*this, StatsTextStyle::title2);
    // The 28 px are the two side margins of 14: a tile 148 px wide leaves 120 px for text.
    const int room = std::max(0, width() - 28);
    QFont font = full;
    // Tries seven sizes, for a full size of 16 from 16 and 15.2 down to 11.2. The tiny allowance
    // keeps the last step when repeated subtraction lands just below 0.7. If none fits, the
    // smallest stays and the text is cut.
    for (double scale = 1.0; scale >= 0.7 - 1e-9; scale -= 0.05) {
        font.setPointSizeF(full.pointSizeF() * scale);
        if (QFontMetrics(font).horizontalAdvance(fullValue_) <= room) break;
    }
    value_->setFont(font);
    value_->setText(QFontMetrics(font).elidedText(fullValue_, Qt::ElideRight, room));
    // The label and the detail end in an ellipsis where the tile is too narrow for them; the whole
    // texts stay in the tooltip and for a screen reader.
    const QFontMetrics labelMetrics(label_->font()), detailMetrics(detail_->font());
    label_->setText(labelMetrics.elidedText(fullLabel_, Qt::ElideRight, room));
    detail_->setText(detailMetrics.elidedText(fullDetail_, Qt::ElideRight, room));
    const bool cut = label_->text() != fullLabel_ || value_->text() != fullValue_ || detail_->text() != fullDetail_;
    // Only a tile with a cut text gets a tooltip. Trimming removes the blank line that an empty
    // detail would leave at the end.
    setToolTip(cut ? QStringList{fullLabel_, fullValue_, fullDetail_}.join("\n").trimmed() : QString());
    label_->setAccessibleName(fullLabel_);
    value_->setAccessibleName(fullValue_);
    detail_->setAccessibleName(fullDetail_);
}

// --- SummaryLines ------------------------------------------------------------------------

SummaryLines::SummaryLines(QWidget* parent) : QWidget(parent) {
    setObjectName("summaryLines");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(3);
}

void SummaryLines::setLines(const std::vector<std::string>& lines) {
    // An item taken out no longer belongs to the layout, so both the label and its item are
    // deleted here. takeAt gives null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const std::string& line : lines) {
        QLabel* label = statsLabel(line, StatsTextStyle::callout, true, this);
        label->setWordWrap(true);
        column_->addWidget(label);
    }
    // With no lines the whole widget is hidden, so the layout around it reserves no space.
    setVisible(!lines.empty());
}

QStringList SummaryLines::lines() const {
    QStringList out;
    for (int i = 0; i < column_->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(column_->itemAt(i)->widget())) out << label->text();
    return out;
}

// --- StatsFlowGrid -----------------------------------------------------------------------

namespace {
constexpr int flowGap = 16;
}

StatsFlowGrid::StatsFlowGrid(int minimumColumn, QWidget* parent) : QWidget(parent), minimumColumn_(minimumColumn) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells the surrounding layout to ask heightForWidth, since fewer columns mean more rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Watches the cells, not the grid itself. The event is passed on, so the cell still lays out its
// own contents.
bool StatsFlowGrid::eventFilter(QObject* watched, QEvent* event) {
    // A cell whose content changed asks for another height.
    if (event->type() == QEvent::LayoutRequest) place(width());
    return QWidget::eventFilter(watched, event);
}

// Prefers the height a cell needs at this width, as for wrapped text; a cell that gives none is
// measured by its size hint.
int StatsFlowGrid::cellHeight(QWidget* cell, int width) {
    const int height = cell->hasHeightForWidth() ? cell->heightForWidth(width) : -1;
    return height >= 0 ? height : cell->sizeHint().height();
}

void StatsFlowGrid::addCell(QWidget* cell) {
    cell->setParent(this);
    cell->installEventFilter(this);
    cells_.push_back(cell);
    // setParent hides a widget, so the cell has to be shown again.
    cell->show();
    place(width());
    updateGeometry();
}

int StatsFlowGrid::columnsFor(int width) const {
    // A column narrower than a cell's minimum would cut what the cell shows (large counts, long names).
    int column = minimumColumn_;
    for (const QWidget* cell : cells_) column = std::max(column, cell->minimumSizeHint().width());
    // Each column needs its width plus a gap, except the last, so one gap is added to the room: at
    // 700 px with columns of 300, 716 / 316 gives 2. There are no more columns than cells, and at
    // least one, which also keeps the callers from dividing by zero in an empty grid.
    return std::max(1, std::min<int>(int(cells_.size()), (width + flowGap) / (column + flowGap)));
}

// Rows of cells, each cell aligned to the top of its row, as tall as its row asks.
int StatsFlowGrid::heightForWidth(int width) const {
    // Follows the same sums as place without moving anything. The two must stay in step, or the
    // grid would ask for another height than its rows take.
    const int columns = columnsFor(width);
    const int cellWidth = (width - flowGap * (columns - 1)) / columns;
    int height = 0;
    for (size_t row = 0; row * columns < cells_.size(); ++row) {
        int tallest = 0;
        for (size_t i = row * columns; i < std::min(cells_.size(), (row + 1) * columns); ++i) {
            tallest = std::max(tallest, cellHeight(cells_[i], cellWidth));
        }
        height += tallest + (row > 0 ? flowGap : 0);
    }
    return height;
}

QSize StatsFlowGrid::sizeHint() const {
    const int width = std::max(this->width(), minimumColumn_);
    return {width, heightForWidth(width)};
}

// The height is left at 0 because place sets the real minimum; the width lets the grid shrink
// below one full column.
QSize StatsFlowGrid::minimumSizeHint() const { return {minimumColumn_ / 2, 0}; }

void StatsFlowGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place(event->size().width());
    // Asks for a new layout only while the height is wrong, so the exchange ends once the two
    // agree.
    if (heightForWidth(width()) != height()) updateGeometry();
}

void StatsFlowGrid::place(int width) {
    if (cells_.empty() || width <= 0) return;
    columns_ = columnsFor(width);
    // Whole pixels only: 1000 px in three columns gives (1000 - 32) / 3 = 322 each. That uses 998
    // px, and the 2 left over put the first cell at 1.
    const int cellWidth = (width - flowGap * (columns_ - 1)) / columns_;
    // The grid is centred: what the columns leave over goes to both sides.
    const int left = (width - (cellWidth * columns_ + flowGap * (columns_ - 1))) / 2;
    int top = 0;
    for (size_t row = 0; row * columns_ < cells_.size(); ++row) {
        int tallest = 0;
        for (size_t i = row * columns_; i < std::min(cells_.size(), (row + 1) * columns_); ++i) {
            QWidget* cell = cells_[i];
            const int height = cellHeight(cell, cellWidth);
            // The index within the row gives the column. Cells keep their own heights, and the
            // tallest one decides where the next row begins.
            cell->setGeometry(left + int(i - row * columns_) * (cellWidth + flowGap), top, cellWidth, height);
            tallest = std::max(tallest, height);
        }
        top += tallest + flowGap;
    }
    // The layout around the grid gives it the height its rows take.
    const int total = std::max(0, top - flowGap);
    // Setting a minimum height starts another layout pass that can lead back here; the comparison
    // stops that from repeating.
    if (minimumHeight() != total) setMinimumHeight(total);
}

// --- StatsChartView ----------------------------------------------------------------------

StatsChartView::StatsChartView(int height, QWidget* parent) : QChartView(parent) {
    setRenderHint(QPainter::Antialiasing);
    // Moves are reported without a button held down.
    setMouseTracking(true);
    setFixedHeight(height);
    setFrameShape(QFrame::NoFrame);
    // Lets the fill of the card behind show through.
    setStyleSheet("background: transparent");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(120);
    // It answers the pointer only: the keys go by it to the controls.
    setFocusPolicy(Qt::NoFocus);
}

// Maps a viewport position through the scene into the chart and returns the x value there. Without
// a chart or a series, or outside the plot area, there is none. The first series sets the scale,
// so it has to be attached to the axes the values are meant for.
std::optional<double> StatsChartView::valueAt(const QPoint& position) const {
    QChart* plot = chart();
    if (!plot || plot->series().isEmpty()) return std::nullopt;
    const QPointF inChart = plot->mapFromScene(mapToScene(position));
    if (!plot->plotArea().contains(inChart)) return std::nullopt;
    return plot->mapToValue(inChart, plot->series().front()).x();
}

// The reverse of valueAt, giving a viewport position for a data point. It needs a chart with at
// least one series.
QPoint StatsChartView::positionOf(double x, double y) const {
    QChart* plot = chart();
    const QPointF inChart = plot->mapToPosition(QPointF(x, y), plot->series().front());
    return mapFromScene(plot->mapToScene(inChart));
}

void StatsChartView::mouseMoveEvent(QMouseEvent* event) {
    QChartView::mouseMoveEvent(event);
    report(valueAt(event->position().toPoint()));
}

void StatsChartView::leaveEvent(QEvent* event) {
    QChartView::leaveEvent(event);
    report(std::nullopt);
}

void StatsChartView::followPointer() {
    const QPoint global = QCursor::pos();
    // widgetAt finds the topmost widget under the pointer, so a chart covered by another widget,
    // or one the pointer has left, reports no value.
    report(QApplication::widgetAt(global) == viewport() ? valueAt(viewport()->mapFromGlobal(global)) : std::nullopt);
}

// Repeated values end here, so the callback runs once per change. last_ is updated first, so a
// callback that leads back here with the same value stops at once.
void StatsChartView::report(std::optional<double> value) {
    if (value == last_) return;
    last_ = value;
    if (pointed) pointed(value);
}

} // namespace vellorin
