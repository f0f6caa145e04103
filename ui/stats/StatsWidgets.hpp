// The pieces every section of the statistics screen is made of: the titled
// card, a headline tile, the lines under a chart, the grid whose columns
// follow the width, and the chart view that reports the x value under the
// pointer. They hold no figures of their own.
#pragma once

#include "core/stats/StatsFormat.hpp"

#include <QChartView>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QVBoxLayout;

namespace vellorin {

enum class StatsTextStyle { headline, subheadline, callout, caption, caption2, title2 };
QFont statsFont(const QWidget& widget, StatsTextStyle style);
// The secondary text colour, and whether the widget is drawn dark.
QColor statsSecondary(const QWidget& widget);
bool statsDark(const QWidget& widget);
QColor statsColor(const QWidget& widget, const StatsColor& color);
QLabel* statsLabel(const std::string& text, StatsTextStyle style, bool secondary, QWidget* parent);

// A titled section: title, optional subtitle, then its content, 10 px apart.
class StatsCard : public QWidget {
public:
    StatsCard(const std::string& title, const std::optional<std::string>& subtitle, QWidget* parent = nullptr);
    void addContent(QWidget* content);
    QVBoxLayout* column() const { return column_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
};

// One headline tile: label, value, detail, each cut with an ellipsis where the tile is too narrow.
class StatTile : public QWidget {
public:
    StatTile(QWidget* parent = nullptr);
    void setTexts(const std::string& label, const std::string& value, const std::string& detail);
    QLabel* label() const { return label_; }
    QLabel* value() const { return value_; }
    QLabel* detail() const { return detail_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitValue();
    QLabel* label_;
    QLabel* value_;
    QLabel* detail_;
    QString fullLabel_, fullValue_, fullDetail_;
};

// Lines of text under a chart; none shows nothing.
class SummaryLines : public QWidget {
public:
    explicit SummaryLines(QWidget* parent = nullptr);
    void setLines(const std::vector<std::string>& lines);
    QStringList lines() const;

private:
    QVBoxLayout* column_;
};

// Cells in as many columns of at least `minimumColumn` px as the width holds.
class StatsFlowGrid : public QWidget {
public:
    explicit StatsFlowGrid(int minimumColumn = 340, QWidget* parent = nullptr);
    void addCell(QWidget* cell);
    int columns() const { return columns_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static int cellHeight(QWidget* cell, int width);
    int columnsFor(int width) const;
    void place(int width);
    std::vector<QWidget*> cells_;
    int minimumColumn_;
    int columns_ = 1;
};

// A chart that tells the x value under the pointer while it is in the plot.
class StatsChartView : public QChartView {
public:
    explicit StatsChartView(int height, QWidget* parent = nullptr);
    std::function<void(std::optional<double>)> pointed;
    // Where the value (x, y) of the chart's first series is drawn, in viewport coordinates.
    QPoint positionOf(double x, double y) const;
    // Reads the pointer again where it rests: content scrolled under a still pointer
    // moves the chart away from it, or under it, without a move or leave event.
    void followPointer();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<double> valueAt(const QPoint& position) const;
    void report(std::optional<double> value);
    std::optional<double> last_;
};

} // namespace vellorin
