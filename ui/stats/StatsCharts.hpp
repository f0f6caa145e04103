// The charts of the statistics screen over Qt Charts: columns between given x
// edges (one series of full-strength columns, one of dimmed ones), stacked
// columns by kind of answer, the correct-share line of the hours, and the
// grouped answer buttons. Each chart draws exactly the values it is given.
#pragma once

#include "core/stats/StatsFormat.hpp"
#include "ui/stats/StatsWidgets.hpp"

#include <QColor>
#include <string>
#include <vector>

class QAreaSeries;
class QBarCategoryAxis;
class QBarSeries;
class QCategoryAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace vellorin {

// One column: from x = `from` to x = `to`, from 0 up to `count`.
struct ColumnMark {
    double from = 0, to = 0, count = 0;
    bool dimmed = false;
};

// An x-axis mark: a grid line and a label at a position.
struct AxisMark {
    double at = 0;
    std::string label;
};

// Columns at full strength, or at 45 % when dimmed, in one colour.
class ColumnChart : public StatsChartView {
public:
    ColumnChart(int height, QWidget* parent = nullptr);
    void setColumns(const std::vector<ColumnMark>& columns, double lower, double upper,
                    const std::vector<AxisMark>& marks, const QColor& color);
    QAreaSeries* full() const { return full_; }
    QAreaSeries* dimmed() const { return dimmed_; }

private:
    QAreaSeries* full_;
    QAreaSeries* dimmed_;
    QCategoryAxis* x_;
    QValueAxis* y_;
};

// Stacked columns of the reviews chart, coloured by kind, with a legend of the kinds shown.
class StackedBarsChart : public StatsChartView {
public:
    StackedBarsChart(int height, QWidget* parent = nullptr);
    void setBins(const std::vector<StatsFormat::StackedBin>& bins, int64_t size, std::optional<int64_t> highlighted,
                 const std::vector<ReviewKind>& present, const std::string& unit, double lower, double upper,
                 const std::vector<AxisMark>& marks);

private:
    QCategoryAxis* x_;
    QValueAxis* y_;
};

// The share answered right at each hour that has answers.
class HoursShareChart : public StatsChartView {
public:
    HoursShareChart(int height, QWidget* parent = nullptr);
    // Points (hour, percent); the selected hour's point is drawn larger.
    void setPoints(const std::vector<QPointF>& points, std::optional<int> selected, const QColor& color);
    QLineSeries* line() const { return line_; }

private:
    QLineSeries* line_;
    QScatterSeries* points_;
    QScatterSeries* chosen_;
    QValueAxis* x_;
    QValueAxis* y_;
};

// The answer buttons: per group, one bar per button in the grade's colour.
class ButtonsChart : public StatsChartView {
public:
    ButtonsChart(int height, QWidget* parent = nullptr);
    void setCounts(const std::vector<std::string>& groups, const std::vector<std::array<int64_t, 4>>& counts);
    QBarSeries* bars() const { return bars_; }

private:
    QBarSeries* bars_ = nullptr;
    QBarCategoryAxis* x_;
    QValueAxis* y_;
};

// The y axis the chart framework would choose from 0 to the tallest value.
void statsAutomaticAxis(QValueAxis& axis, double lower, double tallest);

} // namespace vellorin
