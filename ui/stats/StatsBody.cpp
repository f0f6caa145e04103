/*
 * Builds the statistics page: a headline, notes and a run of sections that each turn one part of a
 * report into charts, labels or a painted grid. The body makes its sections one by one over turns
 * of the event loop and hands each the current report and period. Sections that follow the pointer
 * keep what they need from the report and redraw from it when the pointer moves. Figures and
 * wording come from helpers such as FutureDueSection; the views here choose and place them. The
 * redrawing of made sections also runs in turns, where a newer request stops the older one.
 */
#include "ui/stats/StatsBody.hpp"

#include "core/stats/HabitSnapshot.hpp"
#include "ui/kit/Palette.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAreaSeries>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace vellorin {
namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

// Marks at the centre of a day's bar, named by the day under them.
std::vector<AxisMark> dayMarks(const CollectionStats& report, int64_t lower, int64_t upper,
                               const StatsCalendar& calendar) {
    std::vector<AxisMark> marks;
    // The mark keeps its fractional place while its name comes from the day it falls in. floor is
    // needed for past days: -2.5 belongs to day -3, where a plain cast would give -2.
    for (double at : StatsFormat::ticks(lower, upper))
        marks.push_back({at, StatsFormat::shortDate(statsNoon(report, int64_t(std::floor(at))), calendar)});
    return marks;
}

// Leaves a tenth of the bin size free on either side: a bin from 0 to 7 with size 7 is drawn from
// 0.7 to 6.3. The last value is true for bars other than the highlighted one, and false for all of
// them when nothing is highlighted.
std::vector<ColumnMark> binColumns(const std::vector<StatsFormat::Bin>& bins, int64_t size,
                                   std::optional<int64_t> highlighted) {
    std::vector<ColumnMark> columns;
    for (const auto& bin : bins)
        columns.push_back({double(bin.start) + 0.1 * double(size), double(bin.end) - 0.1 * double(size),
                           double(bin.value), highlighted && *highlighted != bin.start});
    return columns;
}

QLabel* calloutLine(QWidget* parent, const char* name) {
    QLabel* label = statsLabel("", StatsTextStyle::callout, false, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

QLabel* secondaryNote(const std::string& text, QWidget* parent) {
    QLabel* label = statsLabel(text, StatsTextStyle::callout, true, parent);
    label->setObjectName("emptyText");
    label->setWordWrap(true);
    return label;
}

// A segmented choice: checkable buttons of which one is on.
QButtonGroup* segmented(QWidget* parent, const std::vector<QPushButton*>& buttons, QHBoxLayout* row) {
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    row->setSpacing(0);
    for (QPushButton* button : buttons) {
        button->setCheckable(true);
        // Tab still reaches the button, but a click does not take the keyboard focus.
        button->setFocusPolicy(Qt::TabFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(button);
        row->addWidget(button);
    }
    return group;
}

// A bar from the leading edge, `share` of the width; at least 2 px when anything counts.
class ShareBar : public QWidget {
public:
    ShareBar(double share, bool any, QColor color, QWidget* parent)
        : QWidget(parent), share_(share), any_(any), color_(color) {
        setFixedHeight(8);
        setMinimumWidth(20);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Without this test the minimum length below would draw a mark for a count of zero.
        if (!any_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        // With 200 px of width, a share of 0.25 gives 50 px, while 0.003 would give 0.6 px and is
        // drawn 2 px long.
        const double length = std::max(2.0, double(width()) * share_);
        painter.drawRoundedRect(QRectF(0, 0, length, height()), 2, 2);
    }

private:
    double share_;
    bool any_;
    QColor color_;
};

// A small filled square that shows the colour of a row beside its name. The side is rounded up, so
// 9.5 takes 10 px and nothing is cut off.
class Swatch : public QWidget {
public:
    Swatch(QColor color, double side, QWidget* parent) : QWidget(parent), color_(color) {
        setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
    }

private:
    QColor color_;
};

// Empties a grid whose cells hold either a widget or a layout of widgets. Deleting an item or a
// layout does not delete the widgets in it, so they are released one by one. takeAt hands the item
// over, hence the delete. The widgets go through deleteLater and remain children of the host until
// the event loop runs, which is why labelRows reads the grid's cells and not the host's children.
void clearGrid(QGridLayout& grid) {
    while (QLayoutItem* item = grid.takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        if (QLayout* layout = item->layout()) {
            while (QLayoutItem* inner = layout->takeAt(0)) {
                if (inner->widget()) inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
}

// A grid without margins in a host of its own, added as the section's content.
QGridLayout* addGrid(StatsCard& section, int horizontalSpacing, int verticalSpacing, int stretchedColumn) {
    // The host owns the widgets placed in the grid; callers find it again through parentWidget()
    // of the grid.
    auto* host = new QWidget(&section);
    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(horizontalSpacing);
    grid->setVerticalSpacing(verticalSpacing);
    grid->setColumnStretch(stretchedColumn, 1);
    section.addContent(host);
    return grid;
}

// The texts of the labels in each row from `firstRow` on, in its first
// `columns` cells (a cell's own layout read in order); rows without one are left out.
std::vector<QStringList> labelRows(const QGridLayout& grid, int firstRow, int columns) {
    std::vector<QStringList> out;
    // A grid's row count does not shrink when its items are taken out, so rows left over from a
    // longer earlier report may come by here. They are empty and drop out below, as does a row
    // holding only a divider.
    for (int r = firstRow; r < grid.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c) {
            QLayoutItem* item = grid.itemAtPosition(r, c);
            if (!item) continue;
            if (auto* label = qobject_cast<QLabel*>(item->widget())) row << label->text();
            if (QLayout* inner = item->layout())
                for (int i = 0; i < inner->count(); ++i)
                    if (auto* label = qobject_cast<QLabel*>(inner->itemAt(i)->widget())) row << label->text();
        }
        if (!row.isEmpty()) out.push_back(row);
    }
    return out;
}

// The usual interface fonts draw digits of one width already.
QFont monospacedDigits(QFont font) { return font; }

} // namespace

// --- Section ---------------------------------------------------------------------------

QString StatsSection::readout() const { return readout_ && !readout_->isHidden() ? readout_->text() : QString(); }

// Called by the constructors of sections that have both, after their charts were added, so that
// these lines stand below them. The readout stays hidden until a bar is pointed at.
void StatsSection::makeReadoutAndSummary() {
    readout_ = calloutLine(this, "readout");
    summary_ = new SummaryLines(this);
    addContent(readout_);
    addContent(summary_);
    readout_->hide();
}

// The readout and the summary take turns in one place: text about the pointed bar replaces the
// summary, and the summary's lines are set anew when the pointer leaves the bars. Needs
// makeReadoutAndSummary to have run.
void StatsSection::showReadoutOr(const std::optional<std::string>& readout, const std::vector<std::string>& summary) {
    readout_->setVisible(readout.has_value());
    if (readout) {
        readout_->setText(qText(*readout));
        summary_->hide();
    } else {
        summary_->setLines(summary);
    }
}

// --- Headline and today ------------------------------------------------------------------

HeadlineView::HeadlineView(const StatsCalendar& calendar, QWidget* parent) : QWidget(parent), calendar_(calendar) {
    setObjectName("headline");
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(12);
    for (int i = 0; i < 4; ++i) tiles_.push_back(new StatTile(this));
    // Starts as two rows of two; the first resize or report decides whether one row fits.
    arrange(false);
}

void HeadlineView::show(const StatsReport& report) {
    const std::vector<StatTileText> texts = Headline::tiles(*report, calendar_);
    // Tiles and texts are paired by place, so Headline::tiles must give at least as many texts as
    // there are tiles.
    for (size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setTexts(texts[i].label, texts[i].value, texts[i].detail);
    // Makes the next arrange place the tiles again although the number of rows has not changed.
    arranged_ = false;
    arrange(oneRow_);
    // New texts may need another width than the old ones, so the fit is measured again without
    // waiting for a resize. The null event tells resizeEvent that no real one is behind the call.
    if (width() > 0) resizeEvent(nullptr);
}

// Returns early when the arrangement already stands, so that dragging the window's edge does not
// relay the tiles at every step.
void HeadlineView::arrange(bool oneRow) {
    if (arranged_ && oneRow == oneRow_) return;
    arranged_ = true;
    oneRow_ = oneRow;
    for (StatTile* tile : tiles_) grid_->removeWidget(tile);
    // Tile 3 goes to row 1, column 1 in the two-row form, and to row 0, column 3 in the single
    // row.
    for (int i = 0; i < 4; ++i) grid_->addWidget(tiles_[size_t(i)], oneRow ? 0 : i / 2, oneRow ? i : i % 2);
    // Columns 2 and 3 lose their stretch in the two-row form; otherwise they would keep half of
    // the width after a change back from one row.
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, oneRow || c < 2 ? 1 : 0);
}

// One row when every tile's texts fit at full size side by side.
void HeadlineView::resizeEvent(QResizeEvent* event) {
    if (event) QWidget::resizeEvent(event);
    // Starts with the three gaps between four tiles. With widest texts of 100, 120, 90 and 110 px
    // the sum is 36 + 420 + 4 * 28 = 568, so one row is used from 568 px on.
    int needed = 3 * 12;
    for (StatTile* tile : tiles_) {
        int widest = 0;
        for (QLabel* label : {tile->label(), tile->detail()})
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(label->text()));
        // Measured in the title font itself, not in whatever font the value's label has at the
        // moment.
        const QFont value = statsFont(*tile, StatsTextStyle::title2);
        widest = std::max(widest, QFontMetrics(value).horizontalAdvance(tile->value()->text()));
        needed += widest + 28;
    }
    arrange(width() >= needed);
}

TodayView::TodayView(const StatsCalendar& calendar, QWidget* parent)
    : StatsSection(TodaySection::title(), std::nullopt, parent), calendar_(calendar) {
    setObjectName("today");
}

void TodayView::show(const StatsReport& report, StatsPeriod) {
    // The number of lines depends on the report, so the body is replaced as a whole. Deleting the
    // old one also takes it out of the section's layout. The period plays no part, as the section
    // covers today alone.
    delete body_;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (report->today.answers == 0) {
        column->addWidget(secondaryNote(TodaySection::emptyText(), body_));
    } else {
        for (const std::string& line : TodaySection::lines(*report, calendar_)) {
            QLabel* label = statsLabel(line, StatsTextStyle::callout, false, body_);
            label->setWordWrap(true);
            column->addWidget(label);
        }
    }
    addContent(body_);
}

// On a day without answers this gives the one text that says so; without a body it gives an empty
// list.
QStringList TodayView::lines() const {
    QStringList out;
    if (body_)
        for (QLabel* label : body_->findChildren<QLabel*>()) out << label->text();
    return out;
}

// --- Future due --------------------------------------------------------------------------

DayColumnsView::DayColumnsView(const std::string& title, const std::optional<std::string>& subtitle, const char* name,
                               const StatsCalendar& calendar, QWidget* parent)
    : StatsSection(title, subtitle, parent), calendar_(calendar) {
    setObjectName(name);
    chart_ = new ColumnChart(160, this);
    addContent(chart_);
    makeReadoutAndSummary();
    // What is kept is the position on the axis, not the bar found there: after a change of report
    // or period, draw looks up the bar that now lies at that place.
    chart_->pointed = [this](std::optional<double> x) {
        selected_ = x;
        draw();
    };
}

// Keeps the report and the period because the pointer's redraws come without them.
void DayColumnsView::show(const StatsReport& report, StatsPeriod period) {
    report_ = report;
    period_ = period;
    draw();
}

FutureDueView::FutureDueView(const StatsCalendar& calendar, QWidget* parent)
    : DayColumnsView(FutureDueSection::title(), FutureDueSection::subtitle(), "futureDue", calendar, parent) {}

// Draws the days from 0 to the horizon in bins. The pointed bin is looked up once and used twice,
// to highlight its column and to choose between readout and summary, so the two cannot disagree.
void FutureDueView::draw() {
    const FutureDueSection::Days days = FutureDueSection::days(*report_, period_);
    const auto bin = StatsFormat::bin(selected_, days.bins);
    chart_->setColumns(binColumns(days.bins, days.size, bin ? std::optional(bin->start) : std::nullopt), 0,
                       double(days.horizon), dayMarks(*report_, 0, days.horizon, calendar_),
                       statsColor(*this, StatsPalette::accent));
    showReadoutOr(bin ? std::optional(FutureDueSection::readout(*report_, *bin, calendar_)) : std::nullopt,
                  FutureDueSection::summary(*report_, days, calendar_));
}

// --- Calendar ----------------------------------------------------------------------------

namespace {
// The space between squares, between a month's name and its squares, and between the bands and the
// legend. heightForWidth, boxOf and paintEvent all count with these, so the height asked for
// matches what is painted.
constexpr double heatGap = 2;
constexpr int bandGap = 3;
constexpr int itemsGap = 6;

QColor heatColour(const QWidget& widget, int level) {
    // Days without reviews get a faint tint of the secondary text colour, so the square stays
    // visible on a light or a dark background.
    if (level <= 0) {
        QColor faint = statsSecondary(widget);
        faint.setAlphaF(0.15);
        return faint;
    }
    return statsColor(widget, YearHeatmap::color(level));
}

// A size in pixels, independent of the widget's point size. geometryFor measures with this font
// and paintEvent draws with it, so the room kept for the names fits them.
QFont monthFont(const QWidget& widget) {
    QFont font = widget.font();
    font.setPixelSize(9);
    return font;
}
} // namespace

// A day's square for a screen reader: the squares are painted, not widgets.
class HeatmapDayAccessible : public QAccessibleInterface {
public:
    // Stands for a place in the grid and not for a day: after a change of year the same object
    // speaks of the day that now has its place.
    HeatmapDayAccessible(YearHeatmapView* view, int index) : view_(view), index_(index) {}
    // False once the view is gone, or when the shown year has fewer dated squares than this place
    // needs.
    bool isValid() const override { return view_ && cell(); }
    // There is no QObject behind a square, so Qt cannot release this interface along with one;
    // HeatmapAccessible does it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        const auto found = cell();
        if (!found) return {};
        if (kind == QAccessible::Name && view_->dayName) return view_->dayName(found->first);
        if (kind == QAccessible::Value && view_->dayValue) return view_->dayValue(found->first);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto found = cell();
        if (!found) return {};
        // A screen reader expects screen coordinates, while the cells are in those of the view.
        return QRect(view_->mapToGlobal(found->second.topLeft()), found->second.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.selectable = true;
        const auto found = cell();
        state.selected = found && view_->selected() == found->first;
        return state;
    }
    int index() const { return index_; }

private:
    // Looked up afresh on each call, so the answer follows a resize or a change of year, at the
    // price of laying out the whole grid each time.
    std::optional<std::pair<int64_t, QRect>> cell() const {
        if (!view_) return std::nullopt;
        const auto cells = view_->dayCells();
        if (index_ < 0 || size_t(index_) >= cells.size()) return std::nullopt;
        return cells[size_t(index_)];
    }
    // Becomes null when the view is destroyed, since a screen reader may still hold this object
    // then.
    QPointer<YearHeatmapView> view_;
    int index_;
};

// The year's grid: a list whose items are its dated squares.
class HeatmapAccessible : public QAccessibleWidget {
public:
    explicit HeatmapAccessible(YearHeatmapView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~HeatmapAccessible() override {
        // The squares' interfaces were registered by hand and belong to no object, so they must be
        // deleted by hand as well.
        for (QAccessible::Id id : cells_) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return int(view()->dayCells().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Made once per place and kept: a screen reader holds on to what it was given.
        while (cells_.size() <= size_t(index))
            cells_.push_back(QAccessible::registerAccessibleInterface(
                new HeatmapDayAccessible(view(), int(cells_.size()))));
        // Goes through the id and not a stored pointer, so Qt's registry stays the one holder of
        // the interface.
        return QAccessible::accessibleInterface(cells_[size_t(index)]);
    }
    // Looks only among the squares already made: one that was never asked for cannot be in the
    // caller's hands, and -1 is given for an unknown interface.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (size_t k = 0; k < cells_.size(); ++k)
            if (QAccessible::accessibleInterface(cells_[k]) == child) return int(k);
        return -1;
    }
    // Takes screen coordinates. A point in a gap, on a month's name or on the legend belongs to no
    // square and gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = view()->mapFromGlobal(QPoint(x, y));
        const auto cells = view()->dayCells();
        for (size_t k = 0; k < cells.size(); ++k)
            if (cells[k].second.contains(local)) return child(int(k));
        return nullptr;
    }

private:
    YearHeatmapView* view() const { return static_cast<YearHeatmapView*>(widget()); }
    // Ids by place in dayCells(). Mutable because child() is const and fills the list when first
    // asked. It may stay longer than the current number of squares after a change of year;
    // childCount sets the limit then.
    mutable std::vector<QAccessible::Id> cells_;
};

// Qt offers this function the objects it needs an interface for; null leaves the others to the
// remaining factories.
QAccessibleInterface* heatmapAccessible(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<YearHeatmapView*>(object)) return new HeatmapAccessible(view);
    return nullptr;
}

YearHeatmapView::YearHeatmapView(QWidget* parent) : QWidget(parent) {
    // The static initialiser installs the factory once per process, however many heatmaps are
    // made, and before the first of them can be asked for its interface.
    static const bool accessible = (QAccessible::installFactory(&heatmapAccessible), true);
    (void)accessible;
    setObjectName("yearHeatmap");
    // Without tracking, move events would come only while a button is held, and pointing at a day
    // would select nothing.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes over a year's columns of slots, the review counts by day and the day to outline, then asks
// for the height they need. The view keeps copies, so painting and hit tests work without the
// report.
void YearHeatmapView::setYear(const std::vector<std::vector<YearHeatmap::Slot>>& weeks,
                              const std::map<int64_t, int64_t>& counts, std::optional<int64_t> selected) {
    weeks_ = weeks;
    counts_ = counts;
    selected_ = selected;
    // The colour thresholds come from the shown year's days alone. A day missing from the counts
    // is left out, not entered as 0, and counts of other years do not shift the colours.
    std::vector<int64_t> dated;
    for (const auto& column : weeks_)
        for (const auto& slot : column)
            if (slot.day)
                if (auto found = counts_.find(*slot.day); found != counts_.end()) dated.push_back(found->second);
    thresholds_ = HabitSnapshot::thresholdsOf(dated);
    setMinimumHeight(heightForWidth(width()));
    updateGeometry();
    update();
}

// Works out the squares' size for a width. 53 weeks in 500 px make two bands of (53 + 1) / 2 = 27
// columns with cells of floor((500 - 2 * 26) / 27) = 16 px; 800 px hold one band with cells of 13
// px. Painting, hit tests and the height all start from here, so they agree.
YearHeatmapView::Geometry YearHeatmapView::geometryFor(int width) const {
    Geometry geometry;
    geometry.bands = width < 520 ? 2 : 1;
    const int columns = int(weeks_.size());
    // Rounds up, so an odd number of weeks leaves the shorter band last. At least 1 avoids a
    // division by zero before any year is set.
    geometry.perBand = std::max(1, (columns + geometry.bands - 1) / geometry.bands);
    // Whole pixels keep the squares even. Below 4 px they would be too small to point at, so in a
    // very narrow widget the grid runs past the edge.
    geometry.cell = std::max(std::floor((double(width) - heatGap * (geometry.perBand - 1)) / geometry.perBand), 4.0);
    geometry.labelHeight = QFontMetrics(monthFont(*this)).height();
    return geometry;
}

// Must add up as boxOf and paintEvent do. With two bands, 16 px cells, names 11 px high and a
// legend of 12 px, a band takes 11 + 3 + 124 = 138 px and the whole 2 * 138 + 6 + 6 + 12 = 300 px.
int YearHeatmapView::heightForWidth(int width) const {
    const Geometry g = geometryFor(width);
    const int band = g.labelHeight + bandGap + int(std::ceil(7 * g.cell + 6 * heatGap));
    // At least the 9 px of a legend square, even when the text is lower.
    const int legend = std::max(9, QFontMetrics(statsFont(*this, StatsTextStyle::caption2)).height());
    return g.bands * band + (g.bands - 1) * itemsGap + itemsGap + legend;
}

// Pure arithmetic on the place, so it gives a box for every column and row, dated or not, and
// callers use the value without testing it. With 27 columns to a band and 16 px cells, column 30
// is the fourth of the second band and starts at x = 3 * 18 = 54.
std::optional<QRectF> YearHeatmapView::boxOf(size_t column, size_t row, const Geometry& g) const {
    const int band = int(column) / g.perBand;
    const int inBand = int(column) % g.perBand;
    const double bandHeight = g.labelHeight + bandGap + 7 * g.cell + 6 * heatGap;
    const double top = band * (bandHeight + itemsGap) + g.labelHeight + bandGap;
    return QRectF(inBand * (g.cell + heatGap), top + double(row) * (g.cell + heatGap), g.cell, g.cell);
}

// Gives none for a day outside the shown year. Slots without a day never match, since an empty
// optional equals no number.
std::optional<QPoint> YearHeatmapView::centreOf(int64_t day) const {
    const Geometry g = geometryFor(width());
    for (size_t c = 0; c < weeks_.size(); ++c)
        for (size_t r = 0; r < weeks_[c].size(); ++r)
            if (weeks_[c][r].day == day) return boxOf(c, r, g)->center().toPoint();
    return std::nullopt;
}

// Week by week and from top to bottom within a week. This order numbers the children a screen
// reader sees, so changing it changes which square an existing interface speaks for.
std::vector<std::pair<int64_t, QRect>> YearHeatmapView::dayCells() const {
    std::vector<std::pair<int64_t, QRect>> cells;
    const Geometry g = geometryFor(width());
    for (size_t c = 0; c < weeks_.size(); ++c)
        for (size_t r = 0; r < weeks_[c].size(); ++r)
            if (weeks_[c][r].day) cells.emplace_back(*weeks_[c][r].day, boxOf(c, r, g)->toAlignedRect());
    return cells;
}

int64_t YearHeatmapView::countOf(int64_t day) const {
    const auto found = counts_.find(day);
    return found == counts_.end() ? 0 : found->second;
}

// None for the gaps between squares and for slots that carry no day, so neither can be selected.
std::optional<int64_t> YearHeatmapView::dayAt(const QPoint& position) const {
    const Geometry g = geometryFor(width());
    for (size_t c = 0; c < weeks_.size(); ++c)
        for (size_t r = 0; r < weeks_[c].size(); ++r)
            if (weeks_[c][r].day && boxOf(c, r, g)->contains(position)) return weeks_[c][r].day;
    return std::nullopt;
}

// Cells follow the width, and the rows their cells.
void YearHeatmapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int height = heightForWidth(width());
    // Set only when it differs, because a new minimum height makes the parent lay out again, which
    // can lead back here.
    if (minimumHeight() != height) setMinimumHeight(height);
}

void YearHeatmapView::mouseMoveEvent(QMouseEvent* event) {
    const auto day = dayAt(event->position().toPoint());
    // Crossing a gap or leaving the grid keeps the last day chosen, and moving within one square
    // causes neither a repaint nor a call.
    if (!day || day == selected_) return;
    selected_ = day;
    update();
    if (selectedChanged) selectedChanged(selected_);
}

void YearHeatmapView::mousePressEvent(QMouseEvent* event) {
    const auto day = dayAt(event->position().toPoint());
    if (!day) return;
    // A press on the chosen day clears the choice. As moving on to a square already selects it,
    // the usual press there clears, and the next move or press on a day selects again.
    selected_ = selected_ == day ? std::nullopt : day;
    update();
    if (selectedChanged) selectedChanged(selected_);
}

void YearHeatmapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometryFor(width());
    // A quarter of the cell up to 2 px: a 4 px cell gets a radius of 1, a 16 px cell 2.
    const double radius = std::min(g.cell * 0.25, 2.0);
    const QColor secondary = statsSecondary(*this);
    painter.setFont(monthFont(*this));
    for (size_t c = 0; c < weeks_.size(); ++c) {
        // The box of the top row gives the column's left edge and the height of its band; the
        // month's name is placed above it.
        const QRectF first = *boxOf(c, 0, g);
        // One name per column at most, hence the break. Its room of 60 px reaches over the next
        // columns, as a name is wider than a square.
        for (const auto& slot : weeks_[c])
            if (slot.startsMonth && slot.monthName) {
                painter.setPen(secondary);
                painter.drawText(QRectF(first.left(), first.top() - bandGap - g.labelHeight, 60, g.labelHeight),
                                 Qt::AlignLeft | Qt::AlignVCenter, qText(*slot.monthName));
                break;
            }
        for (size_t r = 0; r < weeks_[c].size(); ++r) {
            const auto& slot = weeks_[c][r];
            const QRectF box = *boxOf(c, r, g);
            // Three cases: a dated slot gets the colour of its level, one in the year without a
            // day an opacity of 0.15 * 0.4 = 0.06, fainter than a day without reviews, and one
            // outside the year stays invisible but keeps its place.
            QColor fill = Qt::transparent;
            if (slot.day) {
                auto found = counts_.find(*slot.day);
                fill = heatColour(*this, YearHeatmap::level(found == counts_.end() ? 0 : found->second, thresholds_));
            } else if (slot.inYear) {
                fill = secondary;
                fill.setAlphaF(0.15 * 0.4);
            }
            // Set again for each square, because the outline of a chosen day leaves its own pen
            // and an empty brush behind.
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, radius, radius);
            if (slot.day && slot.day == selected_) {
                painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
                painter.setBrush(Qt::NoBrush);
                // Half a pixel inwards, so that the 1 px line lies inside the square and not
                // across its edge.
                painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
            }
        }
    }
    // The legend at the trailing edge.
    const QFont small = statsFont(*this, StatsTextStyle::caption2);
    const QFontMetrics metrics(small);
    const int legendHeight = std::max(9, metrics.height());
    const double top = height() - legendHeight;
    const QString less = qText(inCurrent("Less", "Moins")), more = qText(inCurrent("More", "Plus"));
    // The legend is laid out from right to left, x being the left edge of the next piece. In 400
    // px, a "More" of 24 px starts at 376, the five squares at 364, 352, 340, 328 and 316, and a
    // "Less" of 20 px at 293.
    double x = width() - metrics.horizontalAdvance(more);
    painter.setFont(small);
    painter.setPen(secondary);
    painter.drawText(QRectF(x, top, metrics.horizontalAdvance(more) + 1, legendHeight), Qt::AlignVCenter, more);
    x -= 3 + 9;
    for (int level = 4; level >= 0; --level) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(heatColour(*this, level));
        painter.drawRoundedRect(QRectF(x, top + (legendHeight - 9) / 2.0, 9, 9), 2, 2);
        // After the last square x stays on its left edge, since the step to the word is taken
        // below with the word's own width.
        x -= level > 0 ? 3 + 9 : 0;
    }
    x -= 3 + metrics.horizontalAdvance(less);
    painter.setPen(secondary);
    painter.drawText(QRectF(x, top, metrics.horizontalAdvance(less) + 1, legendHeight), Qt::AlignVCenter, less);
}

CalendarView::CalendarView(const StatsCalendar& calendar, QWidget* parent)
    : StatsSection(CalendarSection::title(), std::nullopt, parent), calendar_(calendar) {
    setObjectName("calendar");
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    previous_ = new QToolButton(header);
    next_ = new QToolButton(header);
    previous_->setArrowType(Qt::LeftArrow);
    next_->setArrowType(Qt::RightArrow);
    previous_->setObjectName("previousYear");
    next_->setObjectName("nextYear");
    for (QToolButton* button : {previous_, next_}) button->setAutoRaise(true);
    yearLabel_ = statsLabel("", StatsTextStyle::callout, false, header);
    QFont bold = monospacedDigits(yearLabel_->font());
    bold.setWeight(QFont::DemiBold);
    yearLabel_->setFont(bold);
    yearLabel_->setObjectName("year");
    day_ = statsLabel("", StatsTextStyle::callout, false, header);
    day_->setObjectName("dayText");
    row->addWidget(previous_);
    row->addWidget(yearLabel_);
    row->addWidget(next_);
    row->addStretch(1);
    row->addWidget(day_);
    addContent(header);
    heatmap_ = new YearHeatmapView(this);
    // Both texts serve a screen reader, which may ask for them at any time; before the first
    // report a day has no name yet.
    heatmap_->dayName = [this](int64_t day) {
        return report_ ? qText(StatsFormat::date(statsNoon(*report_, day), "yMMMMEEEEd", calendar_)) : QString();
    };
    heatmap_->dayValue = [this](int64_t day) {
        return qText(StatsFormat::count(heatmap_->countOf(day), "review", calendar_));
    };
    addContent(heatmap_);
    summary_ = new SummaryLines(this);
    addContent(summary_);
    connect(previous_, &QToolButton::clicked, this, [this] {
        // The first press fixes the year that was shown by default; from then on the view stays on
        // the chosen year. draw disables the button at the end of the range.
        year_ = shownYear() - 1;
        draw();
    });
    connect(next_, &QToolButton::clicked, this, [this] {
        year_ = shownYear() + 1;
        draw();
    });
    // Only the day's text changes here: the heatmap has repainted itself, and a full draw would
    // compute the year and the streaks again at each move of the pointer.
    heatmap_->selectedChanged = [this](std::optional<int64_t> day) {
        selected_ = day;
        day_->setText(qText(CalendarSection::dayText(*report_, counts_, selected_, calendar_)));
        setStyleOfDay();
    };
}

// Without a choice made through the arrows this is the report's current year, so a page left open
// passes into the new year with a later report.
int CalendarView::shownYear() const {
    return year_ ? *year_ : CalendarSection::currentYear(*report_, calendar_);
}

void CalendarView::setStyleOfDay() {
    // From the section's font: the caption's own would shrink it again at every redraw.
    day_->setFont(statsFont(*this, selected_ ? StatsTextStyle::callout : StatsTextStyle::caption));
    QPalette palette = day_->palette();
    palette.setColor(QPalette::WindowText, selected_ ? this->palette().color(QPalette::WindowText) : statsSecondary(*this));
    day_->setPalette(palette);
}

void CalendarView::show(const StatsReport& report, StatsPeriod) {
    report_ = report;
    // Counted once per report and kept, because each move of the pointer over the grid needs the
    // counts again.
    counts_ = CalendarSection::counts(*report_);
    draw();
}

void CalendarView::draw() {
    const int shown = shownYear();
    // The buttons show only an arrow: a screen reader needs words for them.
    previous_->setAccessibleName(qText(inCurrent("Previous year", "Année précédente")));
    next_->setAccessibleName(qText(inCurrent("Next year", "Année suivante")));
    // The arrows stop at the first year and at the current one, so the handlers need no check of
    // their own.
    previous_->setEnabled(CalendarSection::firstYear(*report_, calendar_) < shown);
    next_->setEnabled(shown < CalendarSection::currentYear(*report_, calendar_));
    yearLabel_->setText(QString::number(shown));
    day_->setText(qText(CalendarSection::dayText(*report_, counts_, selected_, calendar_)));
    setStyleOfDay();
    // The chosen day outlives a change of year: its text stays, and no square is outlined when the
    // shown year does not contain it.
    heatmap_->setYear(YearHeatmap::weeks(shown, *report_, calendar_), counts_, selected_);
    summary_->setLines(CalendarSection::streakLines(*report_, counts_, calendar_));
}

// --- Reviews -----------------------------------------------------------------------------

ReviewsView::ReviewsView(const StatsCalendar& calendar, QWidget* parent)
    : StatsSection(ReviewsSection::title(), ReviewsSection::subtitle(), parent), calendar_(calendar) {
    setObjectName("reviews");
    auto* picker = new QWidget(this);
    picker->setMaximumWidth(220);
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    count_ = new QPushButton(qText(inCurrent("Count", "Nombre")), picker);
    time_ = new QPushButton(qText(inCurrent("Time", "Temps")), picker);
    count_->setObjectName("showCount");
    time_->setObjectName("showTime");
    segmented(this, {count_, time_}, row);
    count_->setChecked(true);
    picker->setAccessibleName(qText(inCurrent("Show", "Afficher")));
    addContent(picker);
    chart_ = new StackedBarsChart(228, this);
    addContent(chart_);
    makeReadoutAndSummary();
    // The group is exclusive, so this button toggles both when it is chosen and when the other one
    // is. One connection therefore covers both directions, and `on` tells which.
    connect(time_, &QPushButton::toggled, this, [this](bool on) {
        showTime_ = on;
        draw();
    });
    chart_->pointed = [this](std::optional<double> x) {
        selected_ = x;
        draw();
    };
}

void ReviewsView::show(const StatsReport& report, StatsPeriod period) {
    report_ = report;
    period_ = period;
    draw();
}

// Days are counted back from today, which is day 0, so the axis ends at 1 to give today's bar its
// full width. With a first day of -29 the span is 1 + 29 = 30 days, and the bin size is chosen
// from that.
void ReviewsView::draw() {
    const auto bins = ReviewsSection::bins(*report_, period_, showTime_);
    const int64_t first = ReviewsSection::firstDay(*report_, period_);
    const auto bin = StatsFormat::bin(selected_, bins);
    chart_->setBins(bins, statsBinSize(1 - first), bin ? std::optional(bin->start) : std::nullopt, ReviewsSection::present(bins),
                    showTime_ ? "Minutes" : inCurrent("Reviews", "Révisions"), double(first), 1,
                    dayMarks(*report_, first, 1, calendar_));
    showReadoutOr(bin ? std::optional(ReviewsSection::readout(*report_, *bin, showTime_, calendar_)) : std::nullopt,
                  ReviewsSection::lines(report_->reviewSummary(period_), showTime_, calendar_));
}

// --- Card counts -------------------------------------------------------------------------

CardCountsView::CardCountsView(const StatsCalendar& calendar, QWidget* parent)
    : StatsSection(CardCountsSection::title(), CardCountsSection::subtitle(), parent), calendar_(calendar) {
    setObjectName("cardCounts");
    // Column 3, which holds the bars, takes the spare width; names, counts and shares keep to
    // their texts.
    grid_ = addGrid(*this, 10, 7, 3);
}

// Rebuilds every row, as labels, counts and colours may all have changed. A card type's share is
// its count over the total, shown as a percentage and as the length of the bar: 25 of 200 cards
// give 0.125.
void CardCountsView::show(const StatsReport& report, StatsPeriod) {
    clearGrid(*grid_);
    QWidget* host = grid_->parentWidget();
    const auto& counts = report->cardCounts;
    const int64_t total = counts.total();
    // An empty collection divides by 1, so the shares come out as 0 and not as NaN.
    const double divisor = total == 0 ? 1.0 : double(total);
    int row = 0;
    for (const auto& entry : CardCountsSection::rows(counts)) {
        const QColor color = statsColor(*this, entry.color);
        auto* name = new QHBoxLayout;
        // Swatch and name share one cell through a layout of their own, which clearGrid and
        // labelRows both know how to enter.
        name->setSpacing(6);
        name->addWidget(new Swatch(color, 10, host));
        QLabel* label = statsLabel(entry.label, StatsTextStyle::callout, false, host);
        label->setObjectName("countLabel");
        name->addWidget(label);
        grid_->addLayout(name, row, 0);
        QLabel* count = statsLabel(calendar_.integer(entry.count), StatsTextStyle::callout, false, host);
        count->setFont(monospacedDigits(count->font()));
        count->setObjectName("countValue");
        grid_->addWidget(count, row, 1, Qt::AlignRight);
        QLabel* share = statsLabel(StatsFormat::percent(double(entry.count) / divisor, calendar_),
                                   StatsTextStyle::callout, true, host);
        share->setFont(monospacedDigits(share->font()));
        share->setObjectName("countShare");
        grid_->addWidget(share, row, 2, Qt::AlignRight);
        grid_->addWidget(new ShareBar(double(entry.count) / divisor, entry.count >= 1, color, host), row, 3);
        ++row;
    }
    auto* divider = new QFrame(host);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: rgba(128,128,128,0.35)");
    // The line takes a grid row to itself across all four columns; the total goes in the row after
    // it.
    grid_->addWidget(divider, row++, 0, 1, 4);
    // The word is the same in English and French, so it needs no choice of language.
    QLabel* totalLabel = statsLabel("Total", StatsTextStyle::callout, false, host);
    QFont bold = totalLabel->font();
    bold.setBold(true);
    totalLabel->setFont(bold);
    totalLabel->setObjectName("countLabel");
    grid_->addWidget(totalLabel, row, 0);
    QLabel* totalValue = statsLabel(calendar_.integer(total), StatsTextStyle::callout, false, host);
    totalValue->setFont(monospacedDigits(bold));
    totalValue->setObjectName("countValue");
    grid_->addWidget(totalValue, row, 1, Qt::AlignRight);
}

// Three columns leave the bars out. The row of the dividing line holds no label and disappears,
// and the total's row gives two texts.
std::vector<QStringList> CardCountsView::rows() const { return labelRows(*grid_, 0, 3); }

// --- Histograms --------------------------------------------------------------------------

HistogramView::HistogramView(size_t index, const StatsCalendar& calendar, QWidget* parent)
    : StatsSection(StatsBody::histogramHeading(index).first, StatsBody::histogramHeading(index).second, parent),
      index_(index), calendar_(calendar) {
    setObjectName(QString("histogram%1").arg(index));
    chart_ = new ColumnChart(150, this);
    empty_ = secondaryNote(HistogramSection::emptyText(), this);
    addContent(chart_);
    addContent(empty_);
    makeReadoutAndSummary();
    chart_->pointed = [this](std::optional<double> x) {
        selected_ = x;
        draw();
    };
}

void HistogramView::show(const StatsReport& report, StatsPeriod) {
    // The histograms are computed together and this view keeps its own one, so index_ must be
    // below their number; the body makes the views 0 to 3. The kept copy lets the pointer's
    // redraws do without the report.
    histogram_ = StatsBody::histograms(*report, calendar_)[index_];
    draw();
}

void HistogramView::draw() {
    const HistogramSection::Unit unit = histogram_.unit;
    const auto bars = HistogramSection::bars(histogram_.buckets, unit);
    chart_->setVisible(!bars.empty());
    empty_->setVisible(bars.empty());
    // An earlier readout may still be up when a new report brings no bars, so it is hidden here;
    // the summary's lines are set even then.
    if (bars.empty()) {
        readout_->hide();
        summary_->setLines(histogram_.summary);
        return;
    }
    const auto bar = StatsFormat::bin(selected_, bars);
    std::vector<ColumnMark> columns;
    for (const auto& each : bars) {
        // 8 % of the bar's own width on either side: a bar from 10 to 20 is drawn from 10.8 to
        // 19.2.
        const double inset = 0.08 * double(each.end - each.start);
        columns.push_back({double(each.start) + inset, double(each.end) - inset, double(each.cards),
                           bar && bar->start != each.start});
    }
    // About five marks on the left edges of bars.
    std::vector<AxisMark> marks;
    // The number of bars over five, rounded up, so there are never more than five marks: 12 bars
    // give a step of 3 and marks at 0, 3, 6 and 9, while 4 bars give a mark each.
    const size_t step = std::max<size_t>(1, (bars.size() + 4) / 5);
    for (size_t i = 0; i < bars.size(); i += step)
        marks.push_back({double(bars[i].start), HistogramSection::label(double(bars[i].start), unit, calendar_)});
    chart_->setColumns(columns, double(bars.front().start), double(bars.back().end), marks,
                       statsColor(*this, StatsPalette::accent));
    showReadoutOr(bar ? std::optional(HistogramSection::readout(*bar, bars, histogram_.buckets, unit, calendar_))
                      : std::nullopt,
                  histogram_.summary);
}

// --- Hours and buttons -------------------------------------------------------------------

HoursView::HoursView(const StatsCalendar& calendar, QWidget* parent)
    : StatsSection(HoursSection::title(), HoursSection::subtitle(), parent), calendar_(calendar) {
    setObjectName("hours");
    chart_ = new ColumnChart(120, this);
    share_ = new HoursShareChart(80, this);
    empty_ = secondaryNote(HoursSection::emptyText(), this);
    addContent(chart_);
    addContent(share_);
    addContent(empty_);
    makeReadoutAndSummary();
    // Only the upper chart reports the pointer; the share chart below gets the hour found from it,
    // so both show the same one.
    chart_->pointed = [this](std::optional<double> x) {
        pointer_ = x;
        draw();
    };
}

void HoursView::show(const StatsReport& report, StatsPeriod period) {
    // The hours of the period are copied out, so the pointer's redraws need neither the report nor
    // the period.
    hours_ = report->hours[period];
    draw();
}

void HoursView::draw() {
    int64_t total = 0;
    for (const auto& hour : hours_) total += hour.total;
    const bool any = total > 0;
    chart_->setVisible(any);
    share_->setVisible(any);
    empty_->setVisible(!any);
    // Without answers both charts make room for the note. The readout and the summary may remain
    // from an earlier period and are hidden too.
    if (!any) {
        readout_->hide();
        summary_->hide();
        return;
    }
    const auto selected = HoursSection::selected(pointer_, hours_.size());
    std::vector<ColumnMark> columns;
    std::vector<QPointF> points;
    for (size_t i = 0; i < hours_.size(); ++i) {
        // Each column is centred on its hour: 9 o'clock runs from 8.62 to 9.38. The axis from -0.5
        // to 23.5 gives the first and the last hour the same room as the others.
        columns.push_back({double(i) - 0.38, double(i) + 0.38, double(hours_[i].total),
                           selected && *selected != int(i)});
        // An hour without answers has no share and gets no point, which also avoids dividing by
        // zero. 45 right out of 60 give 75.
        if (hours_[i].total > 0)
            points.emplace_back(double(i), double(hours_[i].correct) / double(hours_[i].total) * 100);
    }
    std::vector<AxisMark> marks;
    for (int hour = 0; hour < 24; hour += 3) marks.push_back({double(hour), std::to_string(hour) + "h"});
    const QColor mature = statsColor(*this, StatsPalette::mature);
    chart_->setColumns(columns, -0.5, 23.5, marks, statsColor(*this, StatsPalette::accent));
    share_->setPoints(points, selected, mature);
    showReadoutOr(selected ? std::optional(HoursSection::readout(hours_, *selected, calendar_)) : std::nullopt,
                  HoursSection::summary(hours_));
}

ButtonsView::ButtonsView(const StatsCalendar& calendar, QWidget* parent)
    : StatsSection(ButtonsSection::title(), ButtonsSection::subtitle(), parent), calendar_(calendar) {
    setObjectName("buttons");
    chart_ = new ButtonsChart(190, this);
    empty_ = secondaryNote(HoursSection::emptyText(), this);
    addContent(chart_);
    addContent(empty_);
    summary_ = new SummaryLines(this);
    addContent(summary_);
}

// Nothing is kept from the report, as no pointer redraws this section: each new report or period
// comes through here.
void ButtonsView::show(const StatsReport& report, StatsPeriod period) {
    const CollectionStats::Buttons& buttons = report->buttons[period];
    const bool none = ButtonsSection::empty(buttons);
    chart_->setVisible(!none);
    empty_->setVisible(none);
    if (none) {
        summary_->hide();
        return;
    }
    // The counts carry no names; their place in the list ties them to the names from
    // ButtonsSection::groups(), so the two orders must change together.
    chart_->setCounts(ButtonsSection::groups(), {buttons.learning, buttons.young, buttons.mature});
    summary_->setLines(ButtonsSection::lines(buttons, calendar_));
}

// --- Added and retention -----------------------------------------------------------------

AddedView::AddedView(const StatsCalendar& calendar, QWidget* parent)
    : DayColumnsView(AddedSection::title(), AddedSection::subtitle(), "added", calendar, parent) {}

// Both ends of the span are days that count, hence the + 1: from -29 to 0 is 30 days. The axis
// likewise ends one past the last day, where that day's bar ends.
void AddedView::draw() {
    const auto [lower, upper] = AddedSection::span(*report_, period_);
    const int64_t days = upper - lower + 1;
    const int64_t size = statsBinSize(days);
    const auto bins = AddedSection::bins(*report_, lower, upper, size);
    const auto bin = StatsFormat::bin(selected_, bins);
    chart_->setColumns(binColumns(bins, size, bin ? std::optional(bin->start) : std::nullopt), double(lower),
                       double(upper + 1), dayMarks(*report_, lower, upper + 1, calendar_),
                       statsColor(*this, StatsPalette::accent));
    showReadoutOr(bin ? std::optional(AddedSection::readout(*report_, *bin, calendar_)) : std::nullopt,
                  AddedSection::summary(bins, days, calendar_));
}

RetentionView::RetentionView(const StatsCalendar& calendar, QWidget* parent)
    : StatsSection(RetentionSection::title(), RetentionSection::subtitle(), parent), calendar_(calendar) {
    setObjectName("retention");
    // Spare width goes to column 0 with the names; the figures stay together at the right.
    grid_ = addGrid(*this, 14, 6, 0);
}

void RetentionView::show(const StatsReport& report, StatsPeriod) {
    // The header goes too, so it is made again below along with the rows. The period is not used:
    // the section shows its figures for fixed spans.
    clearGrid(*grid_);
    QWidget* host = grid_->parentWidget();
    const auto header = RetentionSection::header();
    for (size_t c = 0; c < header.size(); ++c) {
        QLabel* label = statsLabel(header[c], StatsTextStyle::caption, true, host);
        QFont font = label->font();
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        grid_->addWidget(label, 0, int(c), c == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
    int row = 1;
    for (const auto& entry : RetentionSection::rows(report->trueRetention, calendar_)) {
        QLabel* name = statsLabel(entry.label, StatsTextStyle::callout, false, host);
        name->setObjectName("retentionLabel");
        // Five-digit counts leave a half-width card's names too little room for one line.
        name->setWordWrap(true);
        grid_->addWidget(name, row, 0, Qt::AlignTop);
        int column = 1;
        // Each figure is a small stack in one cell, the share above and, when there is one, the
        // number it is a share of below. The order here must match that of the header.
        for (const auto* cell : {&entry.young, &entry.mature, &entry.total}) {
            auto* stack = new QVBoxLayout;
            stack->setSpacing(0);
            QLabel* share = statsLabel(cell->share, StatsTextStyle::callout, false, host);
            share->setFont(monospacedDigits(share->font()));
            share->setAlignment(Qt::AlignRight);
            stack->addWidget(share, 0, Qt::AlignRight);
            if (cell->of) {
                QLabel* of = statsLabel(*cell->of, StatsTextStyle::caption2, true, host);
                of->setFont(monospacedDigits(of->font()));
                stack->addWidget(of, 0, Qt::AlignRight);
            }
            grid_->addLayout(stack, row, column++, Qt::AlignRight | Qt::AlignTop);
        }
        ++row;
    }
}

// Starts at row 1 to leave the header out. A row reads as its name, then for each figure the share
// and, where present, the line under it.
std::vector<QStringList> RetentionView::rows() const { return labelRows(*grid_, 1, 4); }

// --- Body --------------------------------------------------------------------------------

StatsBodyView::StatsBodyView(const StatsCalendar& calendar, QWidget* parent) : QWidget(parent) {
    setObjectName("statsBody");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    headline_ = new HeadlineView(calendar, this);
    column->addWidget(headline_);
    note_ = statsLabel("\u21bb " + StatsBody::historyNote(), StatsTextStyle::callout, false, this);
    note_->setObjectName("historyNote");
    note_->setWordWrap(true);
    note_->setStyleSheet(QString("color: %1").arg(Palette::warning().name()));
    column->addWidget(note_);
    QLabel* hint = statsLabel("\u261d " + StatsBody::pointerHint(), StatsTextStyle::caption, true, this);
    hint->setObjectName("pointerHint");
    column->addWidget(hint);
    // The grids have no parent yet: each enters the column only with its first section, which puts
    // it at its right place among the sections made before and after.
    auto* gridA = new StatsFlowGrid(340);
    gridA->setObjectName("gridA");
    auto* gridB = new StatsFlowGrid(340);
    gridB->setObjectName("gridB");
    // The sections are made one per turn of the event loop, top first, so the
    // first ones are on screen while the later ones are still being made.
    auto inColumn = [this, column](auto make) {
        return [this, column, make] {
            StatsSection* section = make();
            section->setParent(this);
            column->addWidget(section);
            sections_.push_back(section);
            return section;
        };
    };
    auto inGrid = [this, column](StatsFlowGrid* grid, auto make) {
        return [this, column, grid, make] {
            if (!grid->parent()) {
                grid->setParent(this);
                column->addWidget(grid);
                // A widget added to a parent that is already on screen stays hidden until it is
                // shown.
                grid->show();
            }
            StatsSection* section = make();
            grid->addCell(section);
            sections_.push_back(section);
            return section;
        };
    };
    // In reading order, from top to bottom. The two grids take their place in the column when
    // their first maker runs, so moving an entry here can move a whole grid.
    makers_ = {
        inColumn([calendar] { return new TodayView(calendar); }),
        inGrid(gridA, [calendar] { return new CardCountsView(calendar); }),
        inGrid(gridA, [calendar] { return new RetentionView(calendar); }),
        inColumn([calendar] { return new CalendarView(calendar); }),
        inColumn([calendar] { return new ReviewsView(calendar); }),
        inGrid(gridB, [calendar] { return new FutureDueView(calendar); }),
        inGrid(gridB, [calendar] { return new AddedView(calendar); }),
    };
    for (size_t i = 0; i < 4; ++i)
        makers_.push_back(inGrid(gridB, [calendar, i] { return new HistogramView(i, calendar); }));
    makers_.push_back(inGrid(gridB, [calendar] { return new HoursView(calendar); }));
    makers_.push_back(inGrid(gridB, [calendar] { return new ButtonsView(calendar); }));
    // buildNext takes from the back, which is cheap for a vector, so the top section has to be
    // last.
    std::reverse(makers_.begin(), makers_.end());
    // Grids not placed yet belong to no widget.
    gridOrphans_ = {gridA, gridB};
}

// A page closed before it was finished may leave a grid without a parent, which nobody else would
// delete. Grids already placed are children, still alive here, and go with the base class.
StatsBodyView::~StatsBodyView() {
    for (StatsFlowGrid* grid : gridOrphans_)
        if (!grid->parent()) delete grid;
}

// Makes one section in a turn of the event loop, draws it in the next and then calls itself for
// the following one. building_ stays true through the whole chain, so a show that comes in between
// does not start a second chain. The timers have this view as context and die with it.
void StatsBodyView::buildNext() {
    building_ = true;
    QTimer::singleShot(0, this, [this] {
        if (makers_.empty()) return;
        StatsSection* section = makers_.back()();
        makers_.pop_back();
        const size_t index = sections_.size() - 1;
        // Making a section's charts and drawing the report into them each take a while on a large
        // collection: the drawing waits for the next turn, so that no turn holds the loop for long.
        QTimer::singleShot(0, this, [this, section, index] {
            // Reads the report and period as they are at this turn, so a show that came after the
            // section was made is already respected.
            if (report_) section->show(report_, period_);
            // Drawn with the current report, it needs no turn of the sections' redrawing.
            if (shown_ == index) shown_ = index + 1;
            // Comes after the drawing, so that the section goes on screen with its content.
            section->setVisible(true);
            if (!makers_.empty()) {
                buildNext();
            } else {
                building_ = false;
                // Reached once, after the last section has been drawn.
                if (completed) completed();
            }
        });
    });
}

// Takes a new report or period. The headline and the note change at once, the sections already
// made follow one per turn from the top, and those still to be made pick up the stored values when
// their turn comes.
void StatsBodyView::show(const StatsReport& report, StatsPeriod period) {
    report_ = report;
    period_ = period;
    headline_->show(report);
    note_->setVisible(report->historyMissing);
    shown_ = 0;
    // A new number makes a redraw still under way stop at its next turn, so two quick calls do not
    // both run down the page.
    showNext(++showGeneration_);
    if (!makers_.empty() && !building_) buildNext();
}

void StatsBodyView::showNext(uint64_t generation) {
    QTimer::singleShot(0, this, [this, generation] {
        // Ends a superseded run, and also one that has reached the last section made so far; later
        // sections are drawn by buildNext. If number 5 waits when number 6 starts, the turn of 5
        // finds 6 and does nothing.
        if (generation != showGeneration_ || shown_ >= sections_.size()) return;
        sections_[shown_]->show(report_, period_);
        ++shown_;
        showNext(generation);
    });
}

void StatsBodyView::setPeriod(StatsPeriod period) {
    // Before the first report the period is not stored either; the first show brings its own. The
    // same period again would only repeat the drawing.
    if (!report_ || period == period_) return;
    show(report_, period);
}

// Contains only the histograms made so far, so the list is complete once `completed` has been
// called.
std::vector<HistogramView*> StatsBodyView::histograms() const {
    std::vector<HistogramView*> out;
    for (StatsSection* section : sections_)
        if (auto* histogram = dynamic_cast<HistogramView*>(section)) out.push_back(histogram);
    return out;
}

} // namespace vellorin
