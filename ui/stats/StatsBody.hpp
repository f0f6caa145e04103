// The sections of the statistics screen, in their order, over one report and
// the chosen period. A new report (another deck) or another period redraws
// every section from the report; what a section keeps is only the pointer's
// place and its own choices (a year, counts or time).
#pragma once

#include "core/stats/CollectionStats.hpp"
#include "core/stats/StatsSections.hpp"
#include "ui/stats/StatsCharts.hpp"
#include "ui/stats/StatsWidgets.hpp"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QGridLayout;
class QPushButton;
class QToolButton;

namespace vellorin {

using StatsReport = std::shared_ptr<const CollectionStats>;

// A section drawn from the report and the period.
class StatsSection : public StatsCard {
public:
    using StatsCard::StatsCard;
    virtual void show(const StatsReport& report, StatsPeriod period) = 0;
    // The line under the chart while the pointer is on a bar; empty when none.
    QString readout() const;
    SummaryLines* summary() const { return summary_; }

protected:
    QLabel* readout_ = nullptr;
    SummaryLines* summary_ = nullptr;
    void makeReadoutAndSummary();
    // The readout when it is present, else the summary lines.
    void showReadoutOr(const std::optional<std::string>& readout, const std::vector<std::string>& summary);
};

class HeadlineView : public QWidget {
public:
    explicit HeadlineView(const StatsCalendar& calendar, QWidget* parent = nullptr);
    void show(const StatsReport& report);
    const std::vector<StatTile*>& tiles() const { return tiles_; }
    bool oneRow() const { return oneRow_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool oneRow);
    StatsCalendar calendar_;
    std::vector<StatTile*> tiles_;
    QGridLayout* grid_;
    bool oneRow_ = false;
    bool arranged_ = false;
};

class TodayView : public StatsSection {
public:
    explicit TodayView(const StatsCalendar& calendar, QWidget* parent = nullptr);
    void show(const StatsReport& report, StatsPeriod period) override;
    QStringList lines() const;

private:
    StatsCalendar calendar_;
    QWidget* body_ = nullptr;
};

// A section of one column chart over days, redrawn when the pointer moves.
class DayColumnsView : public StatsSection {
public:
    DayColumnsView(const std::string& title, const std::optional<std::string>& subtitle, const char* name,
                   const StatsCalendar& calendar, QWidget* parent);
    void show(const StatsReport& report, StatsPeriod period) override;
    ColumnChart* chart() const { return chart_; }

protected:
    virtual void draw() = 0;
    StatsCalendar calendar_;
    StatsReport report_;
    StatsPeriod period_ = StatsPeriod::month;
    std::optional<double> selected_;
    ColumnChart* chart_;
};

class FutureDueView : public DayColumnsView {
public:
    explicit FutureDueView(const StatsCalendar& calendar, QWidget* parent = nullptr);

private:
    void draw() override;
};

class YearHeatmapView : public QWidget {
public:
    explicit YearHeatmapView(QWidget* parent = nullptr);
    void setYear(const std::vector<std::vector<YearHeatmap::Slot>>& weeks, const std::map<int64_t, int64_t>& counts,
                 std::optional<int64_t> selected);
    std::function<void(std::optional<int64_t>)> selectedChanged;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }
    // Where the day's square is drawn; none when the year does not show it.
    std::optional<QPoint> centreOf(int64_t day) const;
    std::vector<int64_t> thresholds() const { return thresholds_; }
    // What a screen reader says of a day's square: its date, and its count.
    std::function<QString(int64_t day)> dayName, dayValue;
    // The dated squares in order, each with where it is drawn.
    std::vector<std::pair<int64_t, QRect>> dayCells() const;
    int64_t countOf(int64_t day) const;
    std::optional<int64_t> selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Geometry {
        int bands = 1, perBand = 1;
        double cell = 4;
        int labelHeight = 0;
    };
    Geometry geometryFor(int width) const;
    std::optional<int64_t> dayAt(const QPoint& position) const;
    std::optional<QRectF> boxOf(size_t column, size_t row, const Geometry& geometry) const;
    std::vector<std::vector<YearHeatmap::Slot>> weeks_;
    std::map<int64_t, int64_t> counts_;
    std::vector<int64_t> thresholds_;
    std::optional<int64_t> selected_;
};

class CalendarView : public StatsSection {
public:
    explicit CalendarView(const StatsCalendar& calendar, QWidget* parent = nullptr);
    void show(const StatsReport& report, StatsPeriod period) override;
    YearHeatmapView* heatmap() const { return heatmap_; }
    QLabel* dayLabel() const { return day_; }
    QToolButton* previous() const { return previous_; }
    QToolButton* next() const { return next_; }
    int shownYear() const;

private:
    void draw();
    void setStyleOfDay();
    StatsCalendar calendar_;
    StatsReport report_;
    std::optional<int> year_;
    std::optional<int64_t> selected_;
    std::map<int64_t, int64_t> counts_;
    QToolButton* previous_;
    QToolButton* next_;
    QLabel* yearLabel_;
    QLabel* day_;
    YearHeatmapView* heatmap_;
};

class ReviewsView : public StatsSection {
public:
    explicit ReviewsView(const StatsCalendar& calendar, QWidget* parent = nullptr);
    void show(const StatsReport& report, StatsPeriod period) override;
    StackedBarsChart* chart() const { return chart_; }
    QPushButton* timeButton() const { return time_; }

private:
    void draw();
    StatsCalendar calendar_;
    StatsReport report_;
    StatsPeriod period_ = StatsPeriod::month;
    bool showTime_ = false;
    std::optional<double> selected_;
    QPushButton* count_;
    QPushButton* time_;
    StackedBarsChart* chart_;
};

class CardCountsView : public StatsSection {
public:
    explicit CardCountsView(const StatsCalendar& calendar, QWidget* parent = nullptr);
    void show(const StatsReport& report, StatsPeriod period) override;
    // Each row's label, count and share as shown, then the total row.
    std::vector<QStringList> rows() const;

private:
    StatsCalendar calendar_;
    QGridLayout* grid_;
};

class HistogramView : public StatsSection {
public:
    HistogramView(size_t index, const StatsCalendar& calendar, QWidget* parent = nullptr);
    void show(const StatsReport& report, StatsPeriod period) override;
    ColumnChart* chart() const { return chart_; }
    QLabel* emptyLabel() const { return empty_; }

private:
    void draw();
    size_t index_;
    StatsCalendar calendar_;
    StatsHistogram histogram_;
    std::optional<double> selected_;
    ColumnChart* chart_;
    QLabel* empty_;
};

class HoursView : public StatsSection {
public:
    explicit HoursView(const StatsCalendar& calendar, QWidget* parent = nullptr);
    void show(const StatsReport& report, StatsPeriod period) override;
    ColumnChart* chart() const { return chart_; }
    HoursShareChart* share() const { return share_; }

private:
    void draw();
    StatsCalendar calendar_;
    std::vector<CollectionStats::Hour> hours_;
    std::optional<double> pointer_;
    ColumnChart* chart_;
    HoursShareChart* share_;
    QLabel* empty_;
};

class ButtonsView : public StatsSection {
public:
    explicit ButtonsView(const StatsCalendar& calendar, QWidget* parent = nullptr);
    void show(const StatsReport& report, StatsPeriod period) override;
    ButtonsChart* chart() const { return chart_; }
    QStringList lines() const { return summary_->lines(); }

private:
    StatsCalendar calendar_;
    ButtonsChart* chart_;
    QLabel* empty_;
};

class AddedView : public DayColumnsView {
public:
    explicit AddedView(const StatsCalendar& calendar, QWidget* parent = nullptr);

private:
    void draw() override;
};

class RetentionView : public StatsSection {
public:
    explicit RetentionView(const StatsCalendar& calendar, QWidget* parent = nullptr);
    void show(const StatsReport& report, StatsPeriod period) override;
    // Per row: its label, then each cell's share and, when present, its "passed/reviews".
    std::vector<QStringList> rows() const;

private:
    StatsCalendar calendar_;
    QGridLayout* grid_;
};

// Every section, top to bottom.
class StatsBodyView : public QWidget {
public:
    explicit StatsBodyView(const StatsCalendar& calendar, QWidget* parent = nullptr);
    ~StatsBodyView() override;
    // Every section is made and has drawn a report; `completed` is told once when it happens.
    bool complete() const { return makers_.empty() && !building_; }
    // Every section is made and shows the report and period last given.
    bool current() const { return complete() && shown_ == sections_.size(); }
    std::function<void()> completed;
    // The headline at once; the sections already made take the report one per
    // turn of the event loop, so that a switch never holds it for all of them.
    void show(const StatsReport& report, StatsPeriod period);
    void setPeriod(StatsPeriod period);
    HeadlineView* headline() const { return headline_; }
    QLabel* historyNote() const { return note_; }
    const std::vector<StatsSection*>& sections() const { return sections_; }
    template <class Section> Section* section() const {
        for (StatsSection* section : sections_)
            if (auto* found = dynamic_cast<Section*>(section)) return found;
        return nullptr;
    }
    std::vector<HistogramView*> histograms() const;

private:
    void buildNext();
    void showNext(uint64_t generation);
    StatsReport report_;
    StatsPeriod period_ = StatsPeriod::month;
    HeadlineView* headline_;
    QLabel* note_;
    std::vector<StatsSection*> sections_;
    std::vector<std::function<StatsSection*()>> makers_;
    std::vector<StatsFlowGrid*> gridOrphans_;
    bool building_ = false;
    // How many of the sections show the report; a newer show starts them again.
    size_t shown_ = 0;
    uint64_t showGeneration_ = 0;
};

} // namespace vellorin
