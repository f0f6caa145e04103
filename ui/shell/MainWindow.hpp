// The main window: the welcome flow while there is no collection, the load
// error, the loading message, or the sidebar (study scope, deck list with
// counts, fixed entries) beside the screen the sidebar selects. Screens come
// from a ScreenRegistry, so later screens replace the placeholders.
//
// The window turns application events into app-model requests: becoming
// active reloads the collection and refreshes the sync status (once a load
// that is running has ended, when one is); leaving the
// application and the machine going to sleep push a pending backup; a
// 300-second timer recounts the decks, pushes a pending backup and refreshes
// the sync status.
// It keeps no state of its own about what it shows (see chooseContent); its
// view state is the sidebar selection, which starts at the whole collection.
//
// The first start after another draws the deck list that start kept
// (FirstScreen) while the collection loads, when its proof still holds: the
// list and its counts show at once, the screen beside it says the collection
// is loading, the cursor is busy and the scope picker waits. The learner's
// clicks wait with it: a deck selected is marked and its screen built once
// the load ends, and an action (a sheet, a sync) is held and carried out then,
// the last one asked for; nothing acts on a collection half read. When the
// load ends, its own counts replace the kept ones (a difference is logged).
// Counts made from the whole published collection whose files are known are
// kept for the next start.
#pragma once

#include "core/store/FirstScreen.hpp"
#include "core/store/TopDeckCounts.hpp"
#include "live/app/LanguageWatch.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/kit/WindowContent.hpp"
#include "ui/shell/SidebarModel.hpp"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QButtonGroup;
class QLabel;
class QListWidget;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace vellorin {

class AppModel;
class StudyMode;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppModel& model, StudyMode& mode, const ScreenRegistry& registry, QWidget* parent = nullptr);
    ~MainWindow() override;

    WindowContent content() const { return content_; }
    const std::optional<SidebarSelection>& selection() const { return selection_; }
    // Selects a sidebar entry (none: the list lost its selection) and builds its screen.
    void select(const std::optional<SidebarSelection>& selection);
    // The screen beside the sidebar, or the welcome flow while it shows.
    QWidget* currentScreen() const { return screen_; }
    QListWidget* deckList() const { return deckList_; }
    QAction* importAction() const { return importAction_; }
    const std::vector<SidebarRow>& sidebarRowsShown() const { return rows_; }
    // Rebuilds the sidebar's counts with the current time (the timer's tick), off the main thread.
    void refreshTick();
    // Counts are being made off the main thread; those shown meanwhile follow each answer.
    bool recounting() const { return recounting_; }
    // Opens one of the three sheets as a dialog over the window.
    void openSheet(Screen sheet);
    // Something the learner asked for is held until the collection has loaded.
    bool holdsAction() const { return static_cast<bool>(heldAction_); }
    // The deck list shown waits to be kept for the next start (answers come in runs).
    bool keepsDeckListSoon() const;
    // The deck list's pull past its top and its hint ("Pull to sync").
    const PullToSync& pull() const { return pull_; }
    QLabel* pullHint() const { return pullHint_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    // The machine is about to sleep (true) or has woken (false).
    void machineSleeping(bool starting);

private:
    void buildMenus();
    QWidget* buildSidebar();
    void refreshContent();
    // Recounts every deck, or takes in the one card an answer changed, then draws the list.
    void refreshSidebar();
    void cardAnswered(CardID card);
    // As refreshSidebar, reading every card off the main thread (seconds into
    // a session, a reload would stall it): the counts held are shown and
    // follow each answer meanwhile, and the answers recorded after the
    // collection was read are taken into the new counts when they arrive.
    void recountInBackground();
    // Draws the list from the counts held.
    void drawSidebar();
    // The same, remaking only the deck rows whose counts changed while the rows stay the same.
    void drawChangedCounts();
    void refreshTexts();
    void showScreen();
    void rowActivated(int row);
    ScreenContext contextFor(std::optional<std::string> deck);
    void revealDiagnosticLog();
    // The collection was replaced: this instance retires and a fresh one starts.
    void relaunch();
    // Does `action` now, or once the collection has loaded while the kept deck list shows.
    void whenLoaded(std::function<void()> action);
    // The kept deck list's rows and counts in summaries_; a loaded collection's
    // counts made meanwhile are checked against them, and they are let go of.
    void takeKeptDeckList(const FirstScreen& kept, double now);
    void checkKeptCounts(double now);
    // Keeps the counts shown for the next start when they are the whole published collection's.
    void keepFirstScreen();
    // The same once the answers and pushes have paused, and on leaving: a keep
    // encodes and writes the whole list, too much for every grade key.
    void keepFirstScreenSoon();
    bool collectionMadeHere() const;
    // The deck list is pulled `pulled` points past its top (0: back at rest).
    void pulledTo(double pulled);

    AppModel& model_;
    StudyMode& mode_;
    const ScreenRegistry& registry_;
    WindowContent content_ = WindowContent::loading;
    std::optional<SidebarSelection> selection_ = SidebarSelection::whole();
    std::vector<Store::DeckSummary> summaries_;
    std::vector<SidebarRow> rows_;
    // What every top deck's counts are made of, with the scope it was built for.
    std::optional<TopDeckCounts> deckCounts_;
    StudyScope countedScope_ = StudyScope::all;
    // Only the newest count may land; a count made at once supersedes one in the background.
    uint64_t countGeneration_ = 0;
    bool recounting_ = false;
    std::vector<CardID> answeredDuringCount_;
    // deckCounts_ were made from the published Store as it is (and followed its answers since).
    bool countsWhole_ = false;
    // The deck list the last start kept, while the first load runs and it still holds.
    std::optional<FirstScreen> firstScreen_;
    std::function<void()> heldAction_;
    // The text last kept for the next start: counts that did not change are not written again.
    std::string firstScreenKept_;
    bool rebuildingList_ = false;
    // The sync status was asked for while a load ran: it is computed once the loads have ended.
    bool statusAfterLoads_ = false;
    PullToSync pull_;
    double pulled_ = 0;

    QStackedWidget* pages_ = nullptr;
    QWidget* welcomePage_ = nullptr;
    QLabel* errorTitle_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLabel* loadingLabel_ = nullptr;
    // Beside the kept deck list, in place of the screen.
    QWidget* detailLoading_ = nullptr;
    QLabel* detailLoadingLabel_ = nullptr;
    QSplitter* split_ = nullptr;
    QButtonGroup* scopeButtons_ = nullptr;
    QLabel* scopeHint_ = nullptr;
    QWidget* syncingRow_ = nullptr;
    QLabel* syncingLabel_ = nullptr;
    QListWidget* deckList_ = nullptr;
    QLabel* pullHint_ = nullptr;
    // Ends a pull once the wheel has been still for a moment: the list springs back.
    QTimer* pullRelease_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QPointer<QWidget> screen_;
    QMenu* fileMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* importAction_ = nullptr;
    QAction* reportAction_ = nullptr;
    QAction* revealAction_ = nullptr;
    QAction* contactAction_ = nullptr;
    QTimer* ticker_ = nullptr;
    QTimer* keepSoon_ = nullptr;
    std::optional<LanguageWatch> languageWatch_;
};

} // namespace vellorin
