// The statistics screen: the report of the whole collection or of one deck
// (with its "::" sub-decks) over a chosen period, as headline tiles, summaries
// and charts. The basis (every answer and each card's schedule) is computed
// once off the main thread whenever the screen is shown or a collection comes
// or goes, and kept: another deck only derives a new report from it, another
// period derives nothing.
#pragma once

#include "core/stats/CollectionStats.hpp"
#include "ui/stats/StatsBody.hpp"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>

class QBoxLayout;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace vellorin {

class AppModel;
class ScreenRegistry;

class StatsView : public QWidget {
public:
    // `model` outlives the screen. Nothing is computed before the screen is shown.
    StatsView(AppModel& model, std::optional<std::string> deck, StatsCalendar calendar = {},
              QWidget* parent = nullptr);
    ~StatsView() override;

    const std::optional<std::string>& deck() const { return deck_; }
    // As the deck picker does: with a basis kept, the deck's report is made
    // off the main thread and replaces the one shown when it is ready.
    void setDeck(const std::optional<std::string>& deck);
    StatsPeriod period() const { return period_; }
    void setPeriod(StatsPeriod period);

    const CollectionStats::Basis* basis() const { return basis_.get(); }
    const CollectionStats* report() const { return report_.get(); }
    // The sections; none until the first report.
    StatsBodyView* body() const { return body_; }
    QComboBox* deckPicker() const { return deckPicker_; }
    const std::vector<QPushButton*>& periodButtons() const { return periodButtons_; }
    QLabel* caption() const { return caption_; }
    bool showsProgress() const;
    bool controlsInOneRow() const;
    // Each report put on screen (a build's, or another deck's).
    std::function<void()> reportShown;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> build();
    // Makes the current deck's report from the kept basis, then shows it.
    QCoro::Task<void> reportDeck();
    void startBuild();
    void fillDeckPicker();
    void showReport();
    void arrangeControls();

    AppModel& model_;
    std::optional<std::string> deck_;
    StatsPeriod period_ = StatsPeriod::month;
    StatsCalendar calendar_;
    std::shared_ptr<const CollectionStats::Basis> basis_;
    std::shared_ptr<const CollectionStats> report_;
    uint64_t generation_ = 0;
    // Counts the reports asked for; only the newest is shown.
    uint64_t reportGeneration_ = 0;
    bool storeMissing_ = true;
    bool fillingPicker_ = false;

    QWidget* controls_ = nullptr;
    QBoxLayout* controlsLayout_ = nullptr;
    QWidget* deckHost_ = nullptr;
    QWidget* periodHost_ = nullptr;
    QComboBox* deckPicker_ = nullptr;
    std::vector<QPushButton*> periodButtons_;
    QStackedLayout* pages_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* caption_ = nullptr;
    StatsBodyView* body_ = nullptr;
};

// Puts the statistics screen in the registry's statistics slot.
void registerStatsScreen(ScreenRegistry& registry);

} // namespace vellorin
