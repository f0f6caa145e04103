/*
 * Builds the plots of the statistics screen on Qt Charts. Each chart's constructor makes a bare
 * QChart with its axes and hands it to the view with setChart; a later set call replaces the data
 * and then rescales the axes from the tallest or outermost value, so it can be repeated for every
 * new report or pointer move. Columns and stacked segments are filled areas on a numeric axis
 * rather than bar series, so each may start and end anywhere. A dimmed column goes into a second,
 * paler area, because one area has a single brush.
 */
#include "ui/stats/StatsCharts.hpp"

#include "core/study/GradeStyle.hpp"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace vellorin {
namespace {

// The chart is made without a parent; the constructor that asks for it passes it on through
// setChart.
QChart* bareChart(QWidget& owner) {
    auto* chart = new QChart;
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(0, 4, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    QFont small = statsFont(owner, StatsTextStyle::caption);
    chart->setFont(small);
    return chart;
}

void styleAxis(QAbstractAxis& axis, const QWidget& owner) {
    axis.setLabelsFont(statsFont(owner, StatsTextStyle::caption2));
    axis.setLabelsColor(statsSecondary(owner));
    QColor grid = statsSecondary(owner);
    grid.setAlphaF(0.18);
    axis.setGridLineColor(grid);
    axis.setLinePenColor(grid);
    axis.setMinorGridLineVisible(false);
    // The charts are short: the framework would cut a label to "..." as soon as the
    // label's share of the axis is below its height plus padding, long before labels touch.
    axis.setTruncateLabels(false);
}

// The two boundary lines are children of the area, so they go with it when removeAllSeries deletes
// it. The area joins the chart here because a series can be attached to an axis only once it
// belongs to a chart.
QAreaSeries* areaSeries(QChart& chart) {
    auto* area = new QAreaSeries;
    auto* upper = new QLineSeries(area);
    auto* lower = new QLineSeries(area);
    area->setUpperSeries(upper);
    area->setLowerSeries(lower);
    area->setPen(Qt::NoPen);
    chart.addSeries(area);
    return area;
}

// Columns as one outline: each column's four corners, the outline going back
// to the base between columns, so the area between the two lines is exactly the columns.
struct Outline {
    QList<QPointF> upper, lower;
    // A column from 2 to 3 with height 5 gives the upper line (2,0) (2,5) (3,5) (3,0), and the
    // lower line stays at 0 with as many points. From one column to the next both lines run along
    // the same path, so nothing is filled there. Columns must be added left to right, or the
    // outline would run back over itself.
    void add(double from, double to, double bottom, double top) {
        upper << QPointF(from, bottom) << QPointF(from, top) << QPointF(to, top) << QPointF(to, bottom);
        lower << QPointF(from, bottom) << QPointF(from, bottom) << QPointF(to, bottom) << QPointF(to, bottom);
    }
    void into(QAreaSeries& area) const {
        area.upperSeries()->replace(upper);
        area.lowerSeries()->replace(lower);
    }
};

// Marks must come in rising order of position: the axis takes each as the end of a category and
// ignores one that is not above the last. The old categories go first, since setStartValue sets
// the start of an empty axis but alters the first category of a filled one.
void setMarks(QCategoryAxis& axis, double lower, double upper, const std::vector<AxisMark>& marks) {
    for (const QString& label : axis.categoriesLabels()) axis.remove(label);
    axis.setStartValue(lower);
    axis.setRange(lower, upper);
    QStringList used;
    for (const AxisMark& mark : marks) {
        QString label = QString::fromStdString(mark.label);
        // Labels name categories, which must differ: a repeated one gets an invisible mark.
        while (used.contains(label)) label += QChar(0x200B);
        // The altered label is what is remembered, so a third equal label goes round the loop
        // twice and gets two invisible characters.
        used << label;
        axis.append(label, mark.at);
    }
}

QCategoryAxis* markAxis(QChart& chart, const QWidget& owner) {
    auto* axis = new QCategoryAxis;
    // A category's label would otherwise be centred between its two ends; here it stands at the
    // end value, which is the mark's own position.
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    styleAxis(*axis, owner);
    chart.addAxis(axis, Qt::AlignBottom);
    return axis;
}

QValueAxis* countAxis(QChart& chart, const QWidget& owner) {
    auto* axis = new QValueAxis;
    styleAxis(*axis, owner);
    axis->setLabelFormat("%d");
    chart.addAxis(axis, Qt::AlignLeft);
    return axis;
}

QColor faded(QColor color) {
    color.setAlphaF(0.45);
    return color;
}

} // namespace

// The top is at least one above the lower end, so an empty chart still gets the range 0 to 1.
// Whole tops up to 4 on a zero base get one tick per unit: 3 gives 0 to 3 with four ticks.
// Fractional steps would repeat labels, as the count axes print whole numbers.
void statsAutomaticAxis(QValueAxis& axis, double lower, double tallest) {
    const double top = std::max(tallest, lower + 1);
    if (top - lower <= 4 && lower == 0 && std::floor(top) == top) {
        axis.setRange(0, top);
        axis.setTickCount(int(top) + 1);
        return;
    }
    // applyNiceNumbers may change both the tick count and the range, so both are set afresh before
    // it instead of building on the last call's result.
    axis.setTickCount(5);
    axis.setRange(lower, top);
    axis.applyNiceNumbers();
}

// --- Columns -----------------------------------------------------------------------------

ColumnChart::ColumnChart(int height, QWidget* parent) : StatsChartView(height, parent) {
    QChart* chart = bareChart(*this);
    full_ = areaSeries(*chart);
    dimmed_ = areaSeries(*chart);
    full_->setName("full");
    dimmed_->setName("dimmed");
    x_ = markAxis(*chart, *this);
    y_ = countAxis(*chart, *this);
    for (QAreaSeries* series : {full_, dimmed_}) {
        series->attachAxis(x_);
        series->attachAxis(y_);
    }
    setChart(chart);
}

void ColumnChart::setColumns(const std::vector<ColumnMark>& columns, double lower, double upper,
                             const std::vector<AxisMark>& marks, const QColor& color) {
    Outline strong, weak;
    double tallest = 0;
    for (const ColumnMark& column : columns) {
        (column.dimmed ? weak : strong).add(column.from, column.to, 0, column.count);
        // Dimmed columns count too, so moving the pointer changes the shading but not the scale.
        tallest = std::max(tallest, column.count);
    }
    strong.into(*full_);
    weak.into(*dimmed_);
    full_->setBrush(color);
    dimmed_->setBrush(faded(color));
    setMarks(*x_, lower, upper, marks);
    statsAutomaticAxis(*y_, 0, tallest);
}

// --- Stacked columns ---------------------------------------------------------------------

StackedBarsChart::StackedBarsChart(int height, QWidget* parent) : StatsChartView(height, parent) {
    QChart* chart = bareChart(*this);
    chart->legend()->show();
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setFont(statsFont(*this, StatsTextStyle::caption));
    chart->legend()->setLabelColor(statsSecondary(*this));
    x_ = markAxis(*chart, *this);
    y_ = countAxis(*chart, *this);
    setChart(chart);
}

// The kinds present can differ between calls, so all series are deleted and made again, while the
// axes stay in the chart and are attached anew. Segments of a kind not in the present list are
// neither drawn nor measured.
void StackedBarsChart::setBins(const std::vector<StatsFormat::StackedBin>& bins, int64_t size,
                               std::optional<int64_t> highlighted, const std::vector<ReviewKind>& present,
                               const std::string& unit, double lower, double upper,
                               const std::vector<AxisMark>& marks) {
    QChart* plot = chart();
    plot->removeAllSeries();
    y_->setTitleText(QString::fromStdString(unit));
    y_->setTitleVisible(false);
    double tallest = 0;
    // A tenth of the bin size is left free on each side: with size 10, a bin from 20 to 30 is
    // drawn from 21 to 29.
    const double inset = double(size) / 10;
    for (ReviewKind kind : present) {
        Outline strong, weak;
        for (const auto& bin : bins)
            for (const auto& segment : bin.segments) {
                if (segment.kind != kind) continue;
                // The highlight is matched against a bin's start, so a day inside the bin would
                // dim every bin. Without a highlight none is dimmed.
                const bool dim = highlighted && *highlighted != bin.start;
                (dim ? weak : strong).add(double(bin.start) + inset, double(bin.end) - inset, segment.from, segment.to);
                // A segment's upper end already includes what lies below it in the stack, so the
                // maximum is the height of the tallest whole column.
                tallest = std::max(tallest, segment.to);
            }
        const QColor color = statsColor(*this, StatsPalette::of(kind));
        QAreaSeries* full = areaSeries(*plot);
        QAreaSeries* dimmed = areaSeries(*plot);
        full->setName(QString::fromStdString(ReviewKinds::label(kind)));
        dimmed->setName(full->name() + " ");
        strong.into(*full);
        weak.into(*dimmed);
        full->setBrush(color);
        dimmed->setBrush(faded(color));
        for (QAreaSeries* series : {full, dimmed}) {
            series->attachAxis(x_);
            series->attachAxis(y_);
        }
        // The legend makes a marker for every series, so the pale twin's is hidden to leave one
        // entry per kind. The series are new on each call, so this has to be repeated.
        for (QLegendMarker* marker : plot->legend()->markers(dimmed)) marker->setVisible(false);
    }
    setMarks(*x_, lower, upper, marks);
    statsAutomaticAxis(*y_, 0, tallest);
}

// --- Hours -------------------------------------------------------------------------------

HoursShareChart::HoursShareChart(int height, QWidget* parent) : StatsChartView(height, parent) {
    QChart* chart = bareChart(*this);
    line_ = new QLineSeries;
    points_ = new QScatterSeries;
    chosen_ = new QScatterSeries;
    line_->setName("Correct");
    for (QScatterSeries* series : {points_, chosen_}) {
        series->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        series->setPen(Qt::NoPen);
    }
    // Symbol areas of 20 and 60 square points.
    points_->setMarkerSize(5);
    // A circle 5 across covers about 19.6, and one 8.7 across about 59.4.
    chosen_->setMarkerSize(8.7);
    chart->addSeries(line_);
    chart->addSeries(points_);
    chart->addSeries(chosen_);
    x_ = new QValueAxis;
    // Half an hour is left free at both ends, so the points of hours 0 and 23 do not sit on the
    // edge of the plot.
    x_->setRange(-0.5, 23.5);
    x_->setVisible(false);
    chart->addAxis(x_, Qt::AlignBottom);
    y_ = new QValueAxis;
    styleAxis(*y_, *this);
    y_->setLabelFormat("%d%%");
    chart->addAxis(y_, Qt::AlignLeft);
    for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(line_), static_cast<QAbstractSeries*>(points_),
                                    static_cast<QAbstractSeries*>(chosen_)}) {
        series->attachAxis(x_);
        series->attachAxis(y_);
    }
    setChart(chart);
}

// The line joins all points in the order given, while the chosen hour's point moves from the small
// markers to the large ones, so no point is marked twice.
void HoursShareChart::setPoints(const std::vector<QPointF>& points, std::optional<int> selected, const QColor& color) {
    QList<QPointF> all, normal, chosen;
    double low = 100, high = 0;
    for (const QPointF& point : points) {
        all << point;
        (selected && int(point.x()) == *selected ? chosen : normal) << point;
        low = std::min(low, point.y());
        high = std::max(high, point.y());
    }
    line_->replace(all);
    points_->replace(normal);
    chosen_->replace(chosen);
    line_->setPen(QPen(color, 2));
    points_->setColor(color);
    chosen_->setColor(color);
    // With no points the starting values are still reversed, 100 and 0, and would give an
    // upside-down range.
    if (points.empty()) low = 0, high = 100;
    // Not forced to include zero: the range the values span, a little wider.
    const double pad = std::max(2.0, (high - low) * 0.1);
    // Values from 60 to 95 are padded by 3.5, giving 56.5 to 98.5; a single value of 90 gets the
    // minimum padding of 2, giving 88 to 92. The limits 0 and 100 are applied before the rounding
    // to nice numbers.
    y_->setTickCount(3);
    y_->setRange(std::max(0.0, low - pad), std::min(100.0, high + pad));
    y_->applyNiceNumbers();
}

// --- Buttons -----------------------------------------------------------------------------

ButtonsChart::ButtonsChart(int height, QWidget* parent) : StatsChartView(height, parent) {
    QChart* chart = bareChart(*this);
    chart->legend()->show();
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setFont(statsFont(*this, StatsTextStyle::caption));
    chart->legend()->setLabelColor(statsSecondary(*this));
    x_ = new QBarCategoryAxis;
    styleAxis(*x_, *this);
    x_->setGridLineVisible(false);
    chart->addAxis(x_, Qt::AlignBottom);
    y_ = countAxis(*chart, *this);
    setChart(chart);
}

// Turns the table round: each inner list holds one group's four counts, while each bar set holds
// one grade's count for every group. Lists {1,2,3,4} and {5,6,7,8} make a first set of 1 and 5.
// Groups and counts must be in the same order, since they are matched by position alone.
void ButtonsChart::setCounts(const std::vector<std::string>& groups, const std::vector<std::array<int64_t, 4>>& counts) {
    QChart* plot = chart();
    plot->removeAllSeries();
    // The previous bar series was deleted by removeAllSeries, so the pointer must be replaced
    // before anything uses it.
    bars_ = new QBarSeries;
    bars_->setBarWidth(0.9);
    double tallest = 0;
    for (int k = 0; k < 4; ++k) {
        auto* set = new QBarSet(QString::fromStdString(GradeStyle::name(k + 1)));
        set->setColor(QColor(QString::fromStdString(GradeStyle::color(k + 1))));
        set->setBorderColor(Qt::transparent);
        for (const auto& list : counts) {
            *set << double(list[size_t(k)]);
            tallest = std::max(tallest, double(list[size_t(k)]));
        }
        bars_->append(set);
    }
    plot->addSeries(bars_);
    QStringList names;
    for (const std::string& group : groups) names << QString::fromStdString(group);
    // append adds to the categories already there, so a changed list is cleared first; an
    // unchanged one is left alone.
    if (x_->categories() != names) {
        x_->clear();
        x_->append(names);
    }
    bars_->attachAxis(x_);
    bars_->attachAxis(y_);
    statsAutomaticAxis(*y_, 0, tallest);
}

} // namespace vellorin
