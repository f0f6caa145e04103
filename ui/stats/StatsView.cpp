/*
 * Builds the statistics screen and keeps it up to date. Showing the view, or a collection coming
 * or going, starts a build: a pool thread loads the history, makes the basis and derives the
 * report for the deck chosen at the start. Back in the view, the basis is kept, so picking another
 * deck only derives a new report from it, and a new period goes straight to the body. Two
 * counters, one for builds and one for reports, tell a finished job whether it is still the
 * newest; the result of an outdated one is dropped.
 */
#include "ui/stats/StatsView.hpp"

#include "core/content/Authoring.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "live/app/AppModel.hpp"
#include "live/client/PoolTask.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/kit/WheelGuard.hpp"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QThreadPool>
#include <algorithm>
#include <utility>

namespace vellorin {
namespace {

constexpr int columnWidth = 1100;
// The same cap enters the sums in arrangeControls and resizeEvent, so the period picker counts
// there for no more than the width it can really take.
constexpr int periodMaxWidth = 360;

// What one build hands back from its pool thread. The report is derived from this very basis, and
// both point to const data, so they can be passed between threads without copying.
struct Built {
    std::shared_ptr<const CollectionStats::Basis> basis;
    std::shared_ptr<const CollectionStats> report;
};

// The statistics are built on threads of their own: the widgets' painting
// splits large fills over the process-wide pool and waits for them, so a
// basis built there would hold the window's painting until it is done.
QThreadPool& statsThreads() {
    // A function static: the pool is made at the first call and shared by all the statistics
    // views.
    static QThreadPool* pool = lastingPool(2);
    return *pool;
}

// A basis holds every answer ever given: it is let go on a pool thread.
void releaseBasis(std::shared_ptr<const CollectionStats::Basis> basis) {
    // The parameter is taken by value and moved on, so the caller's share travels to the pool as
    // well. The basis itself goes when its last share does.
    releaseOnPool(statsThreads(), std::move(basis));
}

} // namespace

StatsView::~StatsView() { releaseBasis(std::move(basis_)); }

StatsView::StatsView(AppModel& model, std::optional<std::string> deck, StatsCalendar calendar, QWidget* parent)
    : QWidget(parent), model_(model), deck_(std::move(deck)), calendar_(std::move(calendar)) {
    setObjectName("statsView");
    setWindowTitle(QString::fromStdString(inCurrent("Stats", "Statistiques")));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("statsScroll");
    // The page follows the width of the viewport, so only its height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    auto* centred = new QHBoxLayout(page);
    centred->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(page);
    // The limit includes the 16 px margins, which leaves at most 1068 px for the sections. On a
    // wider page the two spacers share the rest and keep the column centred.
    column->setMaximumWidth(columnWidth);
    centred->addStretch(0);
    centred->addWidget(column, 1);
    centred->addStretch(0);
    auto* items = new QVBoxLayout(column);
    items->setContentsMargins(16, 16, 16, 16);
    items->setSpacing(16);
    scroll->setWidget(page);
    // A chart that scrolls away from a still pointer (or under it) is told where the pointer is now.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [page] {
        // Scrolling moves the charts without sending them a mouse move. The cast passes over chart
        // views that have no followPointer.
        for (QChartView* view : page->findChildren<QChartView*>())
            if (auto* chart = dynamic_cast<StatsChartView*>(view)) chart->followPointer();
    });

    // Controls: the deck picker, then the period picker at most 360 px wide.
    controls_ = new QWidget(column);
    controlsLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, controls_);
    controlsLayout_->setContentsMargins(0, 0, 0, 0);
    deckHost_ = new QWidget(controls_);
    auto* deckRow = new QHBoxLayout(deckHost_);
    deckRow->setContentsMargins(0, 0, 0, 0);
    deckRow->addWidget(new QLabel(QString::fromStdString(inCurrent("Deck", "Paquet")), deckHost_));
    deckPicker_ = new QComboBox(deckHost_);
    scrollPastUnlessFocused(deckPicker_);
    deckPicker_->setObjectName("deckPicker");
    deckPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    deckRow->addWidget(deckPicker_);
    // The deck part stays at its size hint, the same width that arrangeControls reckons with.
    deckHost_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    periodHost_ = new QWidget(controls_);
    periodHost_->setObjectName("periodPicker");
    periodHost_->setAccessibleName(QString::fromStdString(inCurrent("Period", "Période")));
    periodHost_->setMaximumWidth(periodMaxWidth);
    auto* periodRow = new QHBoxLayout(periodHost_);
    periodRow->setContentsMargins(0, 0, 0, 0);
    periodRow->setSpacing(0);
    // A button group is exclusive by default, so checking one period unchecks the one before.
    auto* periods = new QButtonGroup(this);
    for (StatsPeriod period : CollectionStats::allPeriods) {
        auto* button = new QPushButton(QString::fromStdString(CollectionStats::label(period)), periodHost_);
        button->setCheckable(true);
        button->setChecked(period == period_);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        periods->addButton(button);
        periodRow->addWidget(button);
        // Kept in the order of allPeriods: setPeriod matches buttons to periods by index.
        periodButtons_.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, period] { setPeriod(period); });
    }
    arrangeControls();
    items->addWidget(controls_);

    auto* stackHost = new QWidget(column);
    pages_ = new QStackedLayout(stackHost);
    progress_ = new QWidget(stackHost);
    progress_->setMinimumHeight(200);
    auto* waiting = new QVBoxLayout(progress_);
    waiting->addStretch();
    auto* bar = new QProgressBar(progress_);
    // An empty range makes the bar a busy indicator, as the build reports no progress.
    bar->setRange(0, 0);
    bar->setMaximumWidth(240);
    bar->setTextVisible(false);
    waiting->addWidget(bar, 0, Qt::AlignHCenter);
    caption_ = new QLabel(progress_);
    caption_->setObjectName("progressCaption");
    waiting->addWidget(caption_, 0, Qt::AlignHCenter);
    waiting->addStretch();
    pages_->addWidget(progress_);
    items->addWidget(stackHost);
    items->addStretch(1);

    storeMissing_ = model_.store() == nullptr;
    caption_->setText(QString::fromStdString(storeMissing_ ? inCurrent("Loading your cards…", "Chargement de tes cartes…")
                                                           : inCurrent("Counting…", "Calcul en cours…")));
    // Filled before the signal is connected, and after pages_ and caption_ exist.
    fillDeckPicker();
    connect(deckPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (fillingPicker_ || index < 0) return;
        // The whole-collection entry carries an invalid QVariant, which becomes "no deck"; the
        // other entries carry the deck's name.
        const QVariant value = deckPicker_->itemData(index);
        setDeck(value.isValid() ? std::optional(value.toString().toStdString()) : std::nullopt);
    });
    // A collection coming or going builds again; other changes wait for the next showing.
    connect(&model_, &AppModel::storeChanged, this, [this] {
        // Only the change between having a store and having none matters here. If both values
        // agree, the signal was about something else and the current report stays.
        const bool missing = model_.store() == nullptr;
        if (missing == storeMissing_) return;
        storeMissing_ = missing;
        fillDeckPicker();
        caption_->setText(QString::fromStdString(missing ? inCurrent("Loading your cards…", "Chargement de tes cartes…")
                                                         : inCurrent("Counting…", "Calcul en cours…")));
        startBuild();
    });
}

// Refills the picker from the store's top decks without touching deck_. The flag mutes the index
// signals that clearing and adding items send, which would otherwise be taken for a choice by the
// learner.
void StatsView::fillDeckPicker() {
    fillingPicker_ = true;
    deckPicker_->clear();
    deckPicker_->addItem(QString::fromStdString(inCurrent("Whole collection", "Toute la collection")), QVariant());
    if (const Store* store = model_.store()) {
        const std::vector<std::string> tops = store->topDecks();
        for (const std::string& name : tops) deckPicker_->addItem(QString::fromStdString(name), QString::fromStdString(name));
        // A sub-deck whose screen opened the statistics is offered last.
        if (deck_ && std::find(tops.begin(), tops.end(), *deck_) == tops.end())
            deckPicker_->addItem(QString::fromStdString(*deck_), QString::fromStdString(*deck_));
    }
    // With no store the deck is not listed, so findData gives -1 and the first entry is shown.
    // deck_ keeps the name, and the next filling with a store selects it again.
    const int index = deck_ ? deckPicker_->findData(QString::fromStdString(*deck_)) : 0;
    deckPicker_->setCurrentIndex(std::max(index, 0));
    fillingPicker_ = false;
}

bool StatsView::showsProgress() const { return pages_->currentWidget() == progress_; }

bool StatsView::controlsInOneRow() const { return controlsLayout_->direction() == QBoxLayout::LeftToRight; }

// Puts the pickers side by side if they fit, otherwise one above the other. With a deck part of
// 150 px and a period part at its cap, a row needs 150 + 12 + 360 = 522 px.
void StatsView::arrangeControls() {
    const int available = controls_->width() > 0 ? controls_->width() : 0;
    const int needed = deckHost_->sizeHint().width() + 12 + std::min(periodHost_->sizeHint().width(), periodMaxWidth);
    const bool oneRow = available >= needed;
    while (controlsLayout_->count()) controlsLayout_->takeAt(0);
    if (oneRow) {
        controlsLayout_->setDirection(QBoxLayout::LeftToRight);
        controlsLayout_->setSpacing(12);
        controlsLayout_->addWidget(deckHost_, 0, Qt::AlignVCenter);
        controlsLayout_->addStretch(1);
        controlsLayout_->addWidget(periodHost_, 1, Qt::AlignVCenter);
    } else {
        controlsLayout_->setDirection(QBoxLayout::TopToBottom);
        controlsLayout_->setSpacing(10);
        controlsLayout_->addWidget(deckHost_, 0, Qt::AlignLeft);
        controlsLayout_->addWidget(periodHost_, 0, Qt::AlignLeft);
    }
}

void StatsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wasOneRow = controlsInOneRow();
    const int needed = deckHost_->sizeHint().width() + 12 + std::min(periodHost_->sizeHint().width(), periodMaxWidth);
    // The 32 px are the column's two side margins: a view 500 px wide leaves 468 px, one of 1200
    // px is held to 1100 and leaves 1068.
    const int available = std::min(width(), columnWidth) - 32;
    if ((available >= needed) != wasOneRow || controlsLayout_->count() == 0) {
        // arrangeControls judges by the width of controls_, so that width is set first; both tests
        // then reach the same answer.
        controls_->resize(available, controls_->height());
        arrangeControls();
    }
}

void StatsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. They do not count as a new showing and start no build.
    if (!event->spontaneous()) startBuild();
}

void StatsView::startBuild() {
    // Raising the count first makes any build still running outdated, even when the new one ends
    // at once for want of a collection.
    ++generation_;
    build();
}

QCoro::Task<void> StatsView::build() {
    // The count and the deck are copied before the wait, to be compared afterwards with what the
    // view holds by then.
    const uint64_t generation = generation_;
    StoreSnapshot collection = model_.snapshot();
    if (!collection) co_return;
    const std::optional<std::string> deck = deck_;
    QPointer<StatsView> self(this);
    // The history and the basis are made off the main thread, and the collection is taken there.
    auto work = [collection = std::move(collection), deck, calendar = calendar_] {
        const std::shared_ptr<const Store> store = collection.take();
        std::optional<AnkiHistory> history = AnkiHistory::load(*store);
        const double now = Authoring::nowSeconds();
        // The calendar was copied into the job, so nothing in here reads the view, which may be
        // gone before the job ends.
        auto basis = std::make_shared<const CollectionStats::Basis>(*store, history, now, calendar);
        return Built{basis, std::make_shared<const CollectionStats>(*basis, deck)};
    };
    Built built = co_await runOnPool(statsThreads(), std::move(work), QThread::HighPriority);
    // The pointer must be tested first: if the view was deleted during the wait, generation_ can
    // no longer be read.
    if (!self || generation != generation_) {
        releaseBasis(std::move(built.basis));
        co_return;
    }
    releaseBasis(std::exchange(basis_, built.basis));
    // The learner may have picked another deck meanwhile.
    if (deck == deck_) {
        // Outdates any deck report still being made from the former basis. It would otherwise
        // arrive later and replace this newer one.
        ++reportGeneration_;
        report_ = built.report;
        showReport();
    } else {
        // Say the build began with deck A and B was picked meanwhile: the report for A is dropped
        // and B's is made from the new basis. A report for B begun on the old basis is outdated by
        // the raised count.
        reportDeck();
    }
}

QCoro::Task<void> StatsView::reportDeck() {
    const uint64_t generation = ++reportGeneration_;
    std::shared_ptr<const CollectionStats::Basis> basis = basis_;
    QPointer<StatsView> self(this);
    // A deck's report over the kept basis takes a while on a large collection: made off the main thread.
    auto work = [basis, deck = deck_] { return std::make_shared<const CollectionStats>(*basis, deck); };
    std::shared_ptr<const CollectionStats> report =
        co_await runOnPool(statsThreads(), std::move(work), QThread::HighPriority);
    // A newer deck, or a new basis, owns the screen now.
    const bool current = self && generation == reportGeneration_ && basis == basis_;
    // If a build has replaced the basis meanwhile, this may be one of its last shares. The move
    // empties the pointer, so the comparison above has to come first.
    releaseBasis(std::move(basis));
    if (!current) co_return;
    report_ = std::move(report);
    showReport();
}

void StatsView::showReport() {
    // The body is made at the first report and reused after that; until then the progress page
    // stays in front.
    if (!body_) {
        body_ = new StatsBodyView(calendar_, pages_->parentWidget());
        pages_->addWidget(body_);
    }
    body_->show(report_, period_);
    pages_->setCurrentWidget(body_);
    // Called last, when the new report is already the page on screen.
    if (reportShown) reportShown();
}

void StatsView::setDeck(const std::optional<std::string>& deck) {
    if (deck == deck_) return;
    deck_ = deck;
    // A deck that is not in the picker gives -1, and the picker then stays as it is while the
    // report still changes.
    const int index = deck_ ? deckPicker_->findData(QString::fromStdString(*deck_)) : 0;
    if (index >= 0 && index != deckPicker_->currentIndex()) {
        // deck_ already holds the choice, so the picker's own signal is muted while it catches up.
        fillingPicker_ = true;
        deckPicker_->setCurrentIndex(index);
        fillingPicker_ = false;
    }
    if (!basis_) return; // the running build takes the new deck into account
    reportDeck();
}

void StatsView::setPeriod(StatsPeriod period) {
    if (period == period_) return;
    period_ = period;
    for (size_t i = 0; i < periodButtons_.size(); ++i)
        periodButtons_[i]->setChecked(CollectionStats::allPeriods[i] == period);
    // Before the first report there is no body; showReport hands it the period chosen by then.
    if (body_) body_->setPeriod(period);
}

void registerStatsScreen(ScreenRegistry& registry) {
    registry.setFactory(Screen::stats, [](const ScreenContext& context) -> QWidget* {
        // The view is made without a parent, so whoever calls the factory has to take ownership.
        return new StatsView(context.model, context.deck);
    });
}

} // namespace vellorin
