#include "ui/shell/MainWindow.hpp"

#include "ui/kit/ProblemReport.hpp"

#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Parallel.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/collection/DeckName.hpp"
#include "core/csv/NotesDeckImport.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "live/client/PoolTask.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/kit/Grades.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/SheetSize.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/shell/Relaunch.hpp"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

namespace vellorin {

namespace {

enum Page { welcomePage = 0, errorPage = 1, loadingPage = 2, collectionPage = 3 };

constexpr int tickMs = 300 * 1000;
// A pull ends when the wheel has been still this long.
constexpr int pullReleaseMs = 250;
// Points a wheel notch (120 eighths of a degree) pulls the list.
constexpr double pointsPerNotch = 20;

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Reads every card for the sidebar's counts, seconds into a session; the
// study screen's card comes first.
QThreadPool& countingThread() {
    static QThreadPool* pool = backgroundPool(1);
    return *pool;
}

// Counts of a whole collection hold an entry for every card, which takes a
// while to free: let go of on the counting thread, not in the event loop.
void releaseCounts(std::optional<TopDeckCounts>& counts) {
    if (counts) releaseOnPool(countingThread(), std::make_shared<TopDeckCounts>(std::move(*counts)));
    counts.reset();
}

// Puts each top deck's counts in its sidebar row (the list shows no walk
// numbers, so none are counted).
void takeCounts(std::vector<Store::DeckSummary>& rows, const std::map<std::string, Store::StudyCounts>& counts) {
    for (Store::DeckSummary& row : rows) {
        auto found = counts.find(canonicalDeckName(*row.name));
        const Store::StudyCounts taken = found == counts.end() ? Store::StudyCounts{} : found->second;
        row.new_ = taken.new_;
        row.learning = taken.learning;
        row.review = taken.review;
    }
}

constexpr int sidebarSymbol = 16;

// A pause in the answers this long keeps the deck list: a run of grade keys writes it once.
constexpr int keepDeckListAfterMs = 1500;

// On two cores the web engine starts while the first collection's replay
// runs, so that the first card need not wait for it: there it costs the home
// nothing that can be measured. On more, the replay takes them all and the
// engine's start slows it by more than it saves the card. The start holds this
// thread for 0.1 to 0.25 s, and the replay takes some 0.7 µs a review: a
// shorter one would end meanwhile and the home would wait for the engine.
constexpr size_t mostCoresForTheEngineBesideTheReplay = 2;
constexpr size_t replayOutlastingTheEngineStart = 300'000;

// A row for each top deck, counts to come.
std::vector<Store::DeckSummary> topDeckRows(const std::vector<std::string>& topDecks) {
    std::vector<Store::DeckSummary> rows;
    rows.reserve(topDecks.size());
    for (const std::string& top : topDecks) {
        Store::DeckSummary row;
        row.name = top;
        rows.push_back(std::move(row));
    }
    return rows;
}

// A spinner over a line of text, in the middle: the loading page, and the
// screen's place beside a kept deck list.
QWidget* loadingPanel(QLabel*& text) {
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->addStretch();
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(240);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    text = new QLabel;
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->addStretch();
    return panel;
}

// The kept deck list of the last start, when it still holds for the files, the day and the scope of now.
std::optional<FirstScreen> keptFirstScreen(const AppModel& model, StudyScope scope) {
    try {
        const LoadStamp onDisk = LoadStamp::take(model.syncManager());
        return FirstScreen::readIfHolding(FirstScreen::fileIn(Config::supportDirectory()), onDisk, nowSeconds(),
                                          scope);
    } catch (const std::exception& error) {
        Diag::log(std::string("first screen: the kept deck list could not be checked: ") + error.what());
        return std::nullopt;
    }
}

// A sidebar entry's symbol from the desktop's icon theme, else the style's nearest one: a desktop without a
// theme (or one that lacks the name) would leave the entry bare.
QIcon sidebarIcon(const std::string& name) {
    static const std::map<std::string, QStyle::StandardPixmap> nearest{
        {"view-list-details", QStyle::SP_FileDialogListView}, {"list-add", QStyle::SP_FileDialogNewFolder},
        {"document-import", QStyle::SP_DialogOpenButton},     {"document-open", QStyle::SP_DirOpenIcon},
        {"document-open-recent", QStyle::SP_BrowserReload},   {"office-chart-bar", QStyle::SP_FileDialogDetailedView},
        {"security-high", QStyle::SP_DialogApplyButton},      {"audio-input-microphone", QStyle::SP_MediaVolume}};
    const auto found = nearest.find(name);
    const QIcon fallback = found == nearest.end() ? QIcon() : QApplication::style()->standardIcon(found->second);
    return QIcon::fromTheme(QString::fromStdString(name), fallback);
}

// A row drawn by its own widget: its symbol if it has one, the name as plain text, a flexible space, then
// what `fill` adds.
QWidget* namedRowWidget(const SidebarRow& row, const std::function<void(QHBoxLayout&)>& fill) {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(6, 2, 6, 2);
    if (!row.icon.empty()) {
        auto* symbol = new QLabel;
        symbol->setObjectName("rowIcon");
        symbol->setPixmap(sidebarIcon(row.icon).pixmap(sidebarSymbol, sidebarSymbol));
        layout->addWidget(symbol);
    }
    auto* name = new QLabel(QString::fromStdString(row.text));
    name->setObjectName("rowName");
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name);
    layout->addStretch();
    fill(*layout);
    return widget;
}

// One deck row: the name, then its new, learning and review counts.
QWidget* deckRowWidget(const SidebarRow& row) {
    return namedRowWidget(row, [&](QHBoxLayout& layout) {
        const Store::StudyCounts& counts = *row.counts;
        layout.addWidget(new DeckCountsLabel(counts.new_, counts.learning, counts.review));
    });
}

// The backup entry, with an orange mark while the shared folder is not healthy.
QWidget* warningRowWidget(const SidebarRow& row) {
    return namedRowWidget(row, [](QHBoxLayout& layout) {
        auto* mark = new QLabel("!");
        mark->setObjectName("warning");
        mark->setAlignment(Qt::AlignCenter);
        mark->setFixedSize(16, 16);
        mark->setStyleSheet(QString("background: %1; color: white; border-radius: 8px; font-weight: bold;")
                            .arg(Palette::warning().name()));
        layout.addWidget(mark);
    });
}

// What a screen reader says for a row drawn by its own widget: the list reads the item's text, which
// such a row leaves empty. A deck row says its counts after its name.
QString spokenRow(const SidebarRow& row, const QWidget& drawn) {
    QString said = QString::fromStdString(row.text);
    if (const auto* counts = drawn.findChild<QWidget*>("deckCounts")) said += ", " + counts->accessibleName();
    return said;
}

// Such a row on the selection colour is drawn in its text colour, as the list draws its plain rows.
void showSelected(QWidget& row, bool selected) {
    if (auto* name = row.findChild<QLabel*>("rowName"))
        name->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::WindowText);
    if (auto* counts = dynamic_cast<DeckCountsLabel*>(row.findChild<QWidget*>("deckCounts")))
        counts->setSelected(selected);
}

} // namespace

MainWindow::MainWindow(AppModel& model, StudyMode& mode, const ScreenRegistry& registry, QWidget* parent)
    : QMainWindow(parent), model_(model), mode_(mode), registry_(registry) {
    setWindowTitle("Veruduva");
    setMinimumSize(860, 560);
    resize(1040, 720);
    // A screen with less room than that (a small one, or a large scale factor) still holds the whole
    // window, its buttons and bars within reach.
    fitToScreen(*this, size());

    pages_ = new QStackedWidget(this);
    welcomePage_ = new QWidget;
    new QVBoxLayout(welcomePage_);
    pages_->addWidget(welcomePage_);

    auto* errorPageWidget = new QWidget;
    auto* errorLayout = new QVBoxLayout(errorPageWidget);
    errorLayout->addStretch();
    auto* errorIcon = new QLabel;
    errorIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    errorIcon->setAlignment(Qt::AlignCenter);
    errorTitle_ = new QLabel;
    QFont titleFont = errorTitle_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    errorTitle_->setFont(titleFont);
    errorTitle_->setAlignment(Qt::AlignCenter);
    errorText_ = new QLabel;
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QWidget* widget : {static_cast<QWidget*>(errorIcon), static_cast<QWidget*>(errorTitle_),
                            static_cast<QWidget*>(errorText_)})
        errorLayout->addWidget(widget);
    errorLayout->addStretch();
    pages_->addWidget(errorPageWidget);

    pages_->addWidget(loadingPanel(loadingLabel_));

    split_ = new QSplitter(Qt::Horizontal);
    split_->setChildrenCollapsible(false);
    split_->addWidget(buildSidebar());
    auto* detail = new QWidget;
    detailLayout_ = new QVBoxLayout(detail);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailLoading_ = loadingPanel(detailLoadingLabel_);
    detailLoading_->hide();
    detailLayout_->addWidget(detailLoading_);
    split_->addWidget(detail);
    split_->setStretchFactor(1, 1);
    split_->setSizes({280, 760});
    pages_->addWidget(split_);
    setCentralWidget(pages_);
    // The card face started while the collection loads waits behind the pages.
    pages_->setAutoFillBackground(true);
    connect(&model_, &AppModel::collectionReplaying, this, [this](size_t reviews) {
        if (model_.store() || reviews < replayOutlastingTheEngineStart ||
            Parallel::usableCores() > mostCoresForTheEngineBesideTheReplay)
            return;
        if (const std::optional<std::filesystem::path> bundle = Store::locateBundle())
            CardWebView::startSpare(*pages_, bundle->parent_path());
    });

    buildMenus();

    connect(&model_, &AppModel::stateChanged, this, &MainWindow::refreshContent);
    connect(&model_, &AppModel::stateChanged, this, [this] {
        if (!statusAfterLoads_ || model_.loading()) return;
        statusAfterLoads_ = false;
        model_.refreshSyncStatus();
    });
    // An answer changes what its own card is in the day's queue only: the
    // counts take in that card; every other change of the collection recounts.
    // The counts come before the content: a collection arriving shows its
    // deck list drawn before the screen beside it is built.
    connect(&model_, &AppModel::storeChanged, this, [this](const StoreChange& change) {
        if (change.reviewsOnly()) {
            for (const CardID card : change.reviewed)
                cardAnswered(card);
            // Which page shows does not hang on the reviews.
            return;
        }
        // Counts held from before a new Store are not its own until it is counted whole.
        countsWhole_ = false;
        if (!change.reviewed.empty() && deckCounts_) {
            // An undo or a regrade read back with the disk: its card shows at once; what else the read
            // brought in (other devices' answers) follows with the recount.
            for (const CardID card : change.reviewed)
                cardAnswered(card);
            recountInBackground();
        } else if (deckCounts_ && change.read != StoreChange::Read::atOnce) {
            // A collection loaded again; the first one is counted at once, as nothing is shown yet.
            recountInBackground();
        } else {
            // An edit read again at once may add, move or retire cards and decks: counted again at once.
            refreshSidebar();
        }
        refreshContent();
    });
    connect(&model_, &AppModel::syncChanged, this, &MainWindow::drawSidebar);
    connect(&model_, &AppModel::backupChanged, this, &MainWindow::drawSidebar);
    // A push takes this device's own shared files into the files the published Store is known to come from.
    connect(&model_, &AppModel::backupChanged, this, &MainWindow::keepFirstScreenSoon);
    keepSoon_ = new QTimer(this);
    keepSoon_->setSingleShot(true);
    keepSoon_->setInterval(keepDeckListAfterMs);
    connect(keepSoon_, &QTimer::timeout, this, &MainWindow::keepFirstScreen);
    // A new teacher language redraws the menus and the sidebar.
    languageWatch_.emplace(this, [this] {
        refreshContent();
        drawSidebar();
    });
    connect(&mode_, &StudyMode::scopeChanged, this, [this] { refreshSidebar(); });
    // Coming back to the application reloads what other devices and sessions
    // wrote meanwhile; leaving it pushes what this one wrote.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            // The load started at launch is still reading what this one would
            // read. The status reads every log as well: beside a load it slows
            // the read the deck list waits for, so it follows the load.
            if (model_.loading()) {
                statusAfterLoads_ = true;
            } else {
                [](AppModel* model) -> QCoro::Task<void> {
                    co_await model->load();
                    co_await model->refreshSyncStatus();
                }(&model_);
            }
            refreshTick();
        } else if (state == Qt::ApplicationInactive) {
            model_.flushBackup(false);
        }
    });
    QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                         SLOT(machineSleeping(bool)));
    ticker_ = new QTimer(this);
    ticker_->setInterval(tickMs);
    connect(ticker_, &QTimer::timeout, this, [this] {
        refreshTick();
        [](AppModel* model) -> QCoro::Task<void> {
            co_await model->flushBackup(false);
            co_await model->refreshSyncStatus();
        }(&model_);
    });
    ticker_->start();

    // Read beside the first load, which takes seconds: a kept list that holds shows meanwhile.
    if (!model_.store() && model_.loading() && !model_.needsCollection())
        firstScreen_ = keptFirstScreen(model_, mode_.scope());
    refreshSidebar();
    refreshContent();
}

MainWindow::~MainWindow() {
    // Answers given in the last moments are kept as the window closes.
    try {
        if (keepSoon_->isActive()) keepFirstScreen();
    } catch (const std::exception& error) {
        Diag::log(std::string("first screen: the deck list could not be kept on leaving: ") + error.what());
    }
}

QWidget* MainWindow::buildSidebar() {
    auto* sidebar = new QWidget;
    sidebar->setMinimumWidth(220);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* picker = new QWidget;
    auto* pickerLayout = new QVBoxLayout(picker);
    pickerLayout->setContentsMargins(10, 8, 10, 8);
    pickerLayout->setSpacing(6);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    scopeButtons_ = new QButtonGroup(sidebar);
    scopeButtons_->setExclusive(true);
    for (StudyScope scope : allStudyScopes) {
        auto* button = new QPushButton;
        button->setCheckable(true);
        button->setObjectName(QString::fromUtf8(rawValue(scope).data(), rawValue(scope).size()));
        scopeButtons_->addButton(button, static_cast<int>(scope));
        segments->addWidget(button);
    }
    connect(scopeButtons_, &QButtonGroup::idClicked, this,
            [this](int id) { mode_.setScope(static_cast<StudyScope>(id)); });
    pickerLayout->addLayout(segments);
    scopeHint_ = new QLabel;
    scopeHint_->setWordWrap(true);
    scopeHint_->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = scopeHint_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    scopeHint_->setFont(caption);
    pickerLayout->addWidget(scopeHint_);
    layout->addWidget(picker);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    syncingRow_ = new QWidget;
    syncingRow_->setObjectName("syncing");
    auto* syncingLayout = new QHBoxLayout(syncingRow_);
    syncingLayout->setContentsMargins(10, 8, 10, 8);
    syncingLayout->setSpacing(8);
    syncingLayout->addStretch();
    auto* busy = new QProgressBar;
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 8);
    syncingLayout->addWidget(busy);
    syncingLabel_ = new QLabel;
    syncingLabel_->setForegroundRole(QPalette::PlaceholderText);
    syncingLayout->addWidget(syncingLabel_);
    syncingLayout->addStretch();
    syncingRow_->setVisible(false);
    layout->addWidget(syncingRow_);

    deckList_ = new QListWidget;
    deckList_->setObjectName("deckList");
    deckList_->setSelectionMode(QAbstractItemView::SingleSelection);
    deckList_->setFrameShape(QFrame::NoFrame);
    // The size the rows drawn by their own widget draw their symbol at, and the one the style's stand-ins
    // for a missing icon theme come in: a larger one left the names of those rows out of line.
    deckList_->setIconSize(QSize(sidebarSymbol, sidebarSymbol));
    connect(deckList_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (rebuildingList_ || row < 0 || row >= static_cast<int>(rows_.size())) return;
        if (rows_[row].selection) select(rows_[row].selection);
    });
    connect(deckList_, &QListWidget::itemSelectionChanged, this, [this] {
        // A click in the list's empty space or a Ctrl+click on the chosen row clears the list's selection
        // without choosing another screen: the shown screen keeps its row marked.
        if (!rebuildingList_ && selection_ && deckList_->selectedItems().isEmpty())
            for (std::size_t index = 0; index < rows_.size(); ++index)
                if (rows_[index].selection == selection_)
                    if (QListWidgetItem* item = deckList_->item(static_cast<int>(index))) item->setSelected(true);
        for (int index = 0; index < deckList_->count(); ++index)
            if (QWidget* drawn = deckList_->itemWidget(deckList_->item(index)))
                showSelected(*drawn, deckList_->item(index)->isSelected());
    });
    connect(deckList_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { rowActivated(deckList_->row(item)); });
    // The action rows are buttons: Return, Enter or Space on one presses it.
    deckList_->installEventFilter(this);
    layout->addWidget(deckList_, 1);

    // Desktop lists have no elastic overscroll: turning the wheel (or sliding
    // on the touchpad) upwards while the list is at its top pulls it.
    deckList_->viewport()->installEventFilter(this);
    pullHint_ = new QLabel(deckList_);
    pullHint_->setObjectName("pullHint");
    pullHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pullHint_->setAlignment(Qt::AlignCenter);
    pullHint_->setForegroundRole(QPalette::PlaceholderText);
    pullHint_->setFont(caption);
    pullHint_->setGraphicsEffect(new QGraphicsOpacityEffect(pullHint_));
    pullHint_->hide();
    pullRelease_ = new QTimer(this);
    pullRelease_->setSingleShot(true);
    pullRelease_->setInterval(pullReleaseMs);
    connect(pullRelease_, &QTimer::timeout, this, [this] { pulledTo(0); });
    return sidebar;
}

// Return on a focused button presses it, as Space does: outside a dialog Qt leaves a button's
// Return to the window, and a screen that gives Return a meaning of its own takes it first.
void MainWindow::keyPressEvent(QKeyEvent* event) {
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && button &&
        (qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)) &&
        button->window() == this && button->isEnabled() && button->isVisible()) {
        button->click();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == deckList_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int row = deckList_->currentRow();
        const bool pressing = key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
        if (pressing && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) &&
            row >= 0 && row < static_cast<int>(rows_.size()) && rows_[row].action != SidebarRow::Action::none) {
            rowActivated(row);
            return true;
        }
    }
    if (watched != deckList_->viewport() || event->type() != QEvent::Wheel) return QMainWindow::eventFilter(watched, event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QScrollBar* bar = deckList_->verticalScrollBar();
    const double upwards = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() / 120.0 * pointsPerNotch
                                                        : wheel->pixelDelta().y();
    if (bar->value() > bar->minimum() || (pulled_ <= 0 && upwards <= 0))
        return QMainWindow::eventFilter(watched, event);
    pulledTo(std::max(0.0, pulled_ + upwards));
    pullRelease_->start();
    return true;
}

void MainWindow::pulledTo(double pulled) {
    pulled_ = pulled;
    if (pull_.update(pulled, model_.syncing())) whenLoaded([this] { model_.syncNow(); });
    const bool syncing = model_.syncing();
    pullHint_->setVisible(pull_.hintVisible(syncing));
    if (!pullHint_->isVisible()) return;
    static_cast<QGraphicsOpacityEffect*>(pullHint_->graphicsEffect())->setOpacity(pull_.hintOpacity());
    const int height = pullHint_->sizeHint().height();
    pullHint_->setGeometry(0, static_cast<int>(pull_.hintInset()), deckList_->width(), height);
    pullHint_->raise();
}

void MainWindow::buildMenus() {
    fileMenu_ = menuBar()->addMenu(QString());
    importAction_ = fileMenu_->addAction(QString());
    importAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    connect(importAction_, &QAction::triggered, this, [this] { model_.setImportingCSV(true); });
    fileMenu_->addSeparator();
    QAction* quit = fileMenu_->addAction(QString());
    quit->setObjectName("quit");
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit);

    helpMenu_ = menuBar()->addMenu(QString());
    reportAction_ = helpMenu_->addAction(QString());
    connect(reportAction_, &QAction::triggered, this, [this] {
        const ProblemReport report = fileProblemReport();
        if (report.message) QDesktopServices::openUrl(*report.message);
        QMessageBox::information(this, "Veruduva", QString::fromStdString(report.notice));
    });
    revealAction_ = helpMenu_->addAction(QString());
    connect(revealAction_, &QAction::triggered, this, &MainWindow::revealDiagnosticLog);
    helpMenu_->addSeparator();
    contactAction_ = helpMenu_->addAction(QString());
    contactAction_->setObjectName("contactSupport");
    connect(contactAction_, &QAction::triggered, this, [] {
        QDesktopServices::openUrl(
            QUrl(QString::fromStdString(Diag::supportMailtoURL(Diag::ReportContents::withoutDiagnostics))));
    });
}

void MainWindow::revealDiagnosticLog() {
    // The file manager opens the folder that holds the log (or the support
    // folder before any line was written); a failure shows nothing.
    std::optional<std::filesystem::path> log = Diag::url();
    std::error_code error;
    std::filesystem::path folder;
    if (log && std::filesystem::exists(*log, error)) {
        folder = log->parent_path();
    } else {
        try {
            folder = Config::supportDirectory();
        } catch (const std::exception&) {
            return;
        }
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void MainWindow::refreshTexts() {
    TeacherLanguage language = TeacherLanguage::current();
    fileMenu_->setTitle(uiText("&File", "&Fichier"));
    importAction_->setText(uiText("Import CSV, PDF or notes…", "Importer CSV, PDF ou notes…"));
    importAction_->setEnabled(model_.store() != nullptr);
    for (QAction* action : fileMenu_->actions())
        if (action->objectName() == "quit") action->setText(uiText("Quit", "Quitter"));
    helpMenu_->setTitle(uiText("&Help", "&Aide"));
    reportAction_->setText(uiText("Report a Problem…", "Signaler un problème…"));
    revealAction_->setText(QString::fromStdString(PlatformWords::apply(
        inLanguage(language, "Reveal Diagnostic Log in Finder", "Afficher le journal de diagnostic dans le Finder"),
        language)));
    // No address is set unless the setting gives one: then there is nothing to show in parentheses.
    const std::string address = Diag::currentReportInfo().address;
    contactAction_->setText(uiText("Contact Support", "Contacter l’assistance") +
                            (address.empty() ? QString() : " (" + QString::fromStdString(address) + ")"));

    errorTitle_->setText(uiText("Couldn't load the collection", "Impossible de charger la collection"));
    loadingLabel_->setText(uiText("Loading collection…", "Chargement de la collection…"));
    detailLoadingLabel_->setText(loadingLabel_->text());
    for (QAbstractButton* button : scopeButtons_->buttons())
        button->setText(QString::fromUtf8(label(static_cast<StudyScope>(scopeButtons_->id(button)), language).data()));
    scopeHint_->setText(uiText("Cards the voice tutor can ask are held back for the walk.",
                             "Les cartes que le prof vocal peut poser sont gardées pour la marche."));
    syncingLabel_->setText(uiText("Syncing…", "Synchronisation…"));
    pullHint_->setText("\u2193 " + uiText("Pull to sync", "Tirer pour synchroniser"));
    if (model_.syncing()) pullHint_->hide();
    syncingRow_->setVisible(model_.syncing());
}

void MainWindow::machineSleeping(bool starting) {
    if (starting) model_.flushBackup(false);
}

void MainWindow::refreshContent() {
    refreshTexts();
    // The kept list stands in for the first load only, and for the scope it was counted in.
    if (firstScreen_ && (model_.store() || !model_.loading() || firstScreen_->scope != mode_.scope())) {
        firstScreen_.reset();
        if (!model_.store()) refreshSidebar();
    }
    WindowContent shown = chooseContent(model_.needsCollection(), model_.loadError(), model_.store() != nullptr,
                                        firstScreen_.has_value());
    bool entering = shown != content_;
    const bool wasKept = content_ == WindowContent::keptDeckList;
    content_ = shown;
    if (entering && (wasKept || shown == WindowContent::keptDeckList)) {
        const bool kept = shown == WindowContent::keptDeckList;
        if (kept)
            setCursor(Qt::BusyCursor);
        else
            unsetCursor();
        // Another scope would count what the kept list does not hold.
        for (QAbstractButton* button : scopeButtons_->buttons())
            button->setEnabled(!kept);
        detailLoading_->setVisible(kept);
    }
    // What was held waits for the collection; anything else drops it.
    if (shown != WindowContent::keptDeckList && shown != WindowContent::collection) heldAction_ = {};
    if (entering && shown != WindowContent::collection) setWindowTitle("Veruduva");
    switch (shown) {
    case WindowContent::welcome:
        if (entering || !screen_) {
            if (screen_) screen_->deleteLater();
            ScreenContext context = contextFor(std::nullopt);
            context.finished = [this](bool) {
                [](MainWindow* window) -> QCoro::Task<void> {
                    QPointer<MainWindow> self(window);
                    AppModel* model = &window->model_;
                    co_await model->load();
                    if (!self) co_return;
                    if (NotesDeckImport::consumeOpenSheetRequest()) model->setImportingCSV(true);
                    co_await model->buildMediaPack();
                }(this);
            };
            screen_ = registry_.make(Screen::welcome, context);
            welcomePage_->layout()->addWidget(screen_);
        }
        pages_->setCurrentIndex(welcomePage);
        return;
    case WindowContent::loadError:
        errorText_->setText(QString::fromStdString(*model_.loadError()));
        pages_->setCurrentIndex(errorPage);
        return;
    case WindowContent::loading: pages_->setCurrentIndex(loadingPage); return;
    case WindowContent::keptDeckList:
        pages_->setCurrentIndex(collectionPage);
        if (entering && isVisible()) repaint();
        return;
    case WindowContent::collection:
        pages_->setCurrentIndex(collectionPage);
        if (entering) {
            // The deck list is what the learner waits for: it is drawn now,
            // while the screen beside it (its counts of the whole collection)
            // is built.
            if (isVisible()) repaint();
            showScreen();
        }
        if (model_.importingCSV()) openSheet(Screen::addCardsSheet);
        if (heldAction_) std::exchange(heldAction_, {})();
        return;
    }
}

void MainWindow::refreshSidebar() {
    ++countGeneration_;
    recounting_ = false;
    answeredDuringCount_.clear();
    summaries_.clear();
    releaseCounts(deckCounts_);
    countsWhole_ = false;
    const double now = nowSeconds();
    if (const Store* store = model_.store()) {
        countedScope_ = mode_.scope();
        deckCounts_.emplace(*store, now, countedScope_);
        countsWhole_ = true;
        summaries_ = topDeckRows(store->topDecks());
        takeCounts(summaries_, deckCounts_->counts(*store, now));
        checkKeptCounts(now);
        keepFirstScreen();
    } else if (firstScreen_) {
        takeKeptDeckList(*firstScreen_, now);
    }
    drawSidebar();
}

void MainWindow::takeKeptDeckList(const FirstScreen& kept, double now) {
    summaries_ = topDeckRows(kept.topDecks);
    takeCounts(summaries_, kept.counts(now));
}

void MainWindow::checkKeptCounts(double now) {
    if (!firstScreen_) return;
    const std::vector<Store::DeckSummary> loaded = std::exchange(summaries_, {});
    takeKeptDeckList(*firstScreen_, now);
    if (summaries_ != loaded)
        Diag::log("first screen: the kept deck list differed from the loaded collection's; the loaded one shows");
    summaries_ = loaded;
    firstScreen_.reset();
}

bool MainWindow::collectionMadeHere() const {
    return firstScreen_ && !model_.store() ? firstScreen_->collectionMadeHere : model_.collectionMadeHere();
}

void MainWindow::keepFirstScreen() {
    if (keepSoon_) keepSoon_->stop();
    const Store* store = model_.store();
    const double now = nowSeconds();
    const std::optional<LoadStamp>& stamp = model_.stamp();
    // Only counts of the whole Store on the day its own limits are for, and files known.
    if (!store || !deckCounts_ || !countsWhole_ || !stamp || countedScope_ != mode_.scope() ||
        !deckCounts_->holdsAt(*store, now) ||
        startOfCollectionDay(deckCounts_->today(), store->crt) != store->dayStart)
        return;
    try {
        const FirstScreen screen = FirstScreen::of(*store, *deckCounts_, *stamp, model_.collectionMadeHere());
        if (!screen.keepable()) return;
        std::string text = screen.encoded();
        if (text == firstScreenKept_) return;
        FirstScreen::keep(FirstScreen::fileIn(Config::supportDirectory()), text);
        firstScreenKept_ = std::move(text);
    } catch (const std::exception& error) {
        // The next start shows the loading page, as without one.
        Diag::log(std::string("first screen: the deck list could not be kept: ") + error.what());
    }
}

void MainWindow::keepFirstScreenSoon() { keepSoon_->start(); }

bool MainWindow::keepsDeckListSoon() const { return keepSoon_->isActive(); }

void MainWindow::recountInBackground() {
    StoreSnapshot collection = model_.snapshot();
    if (!collection || !deckCounts_) {
        refreshSidebar();
        return;
    }
    const uint64_t generation = ++countGeneration_;
    recounting_ = true;
    answeredDuringCount_.clear();
    [](MainWindow* window, StoreSnapshot collection, uint64_t generation,
       StudyScope scope) -> QCoro::Task<void> {
        QPointer<MainWindow> self(window);
        struct Counted {
            TopDeckCounts counts;
            std::vector<std::string> topDecks;
        };
        auto count = [collection = std::move(collection), scope]() mutable {
            const std::shared_ptr<const Store> store = std::exchange(collection, {}).take();
            return Counted{TopDeckCounts(*store, nowSeconds(), scope), store->topDecks()};
        };
        std::optional<TopDeckCounts> counts;
        std::vector<std::string> topDecks;
        try {
            Counted counted = co_await runOnPool(countingThread(), std::move(count));
            counts.emplace(std::move(counted.counts));
            topDecks = std::move(counted.topDecks);
        } catch (const std::exception& error) {
            Diag::log(std::string("sidebar: the decks could not be counted off the main thread: ") +
                      error.what());
        }
        if (!self || generation != self->countGeneration_) {
            releaseCounts(counts);
            co_return;
        }
        const Store* store = self->model_.store();
        const double now = nowSeconds();
        if (!counts || !store || scope != self->mode_.scope() || !counts->holdsAt(*store, now)) {
            releaseCounts(counts);
            self->refreshSidebar();
            co_return;
        }
        self->recounting_ = false;
        // Read before these answers: each card is read again, so one already read still counts once.
        for (const CardID card : std::exchange(self->answeredDuringCount_, {}))
            counts->cardChanged(*store, card.value);
        releaseCounts(self->deckCounts_);
        self->deckCounts_.emplace(std::move(*counts));
        self->countedScope_ = scope;
        self->countsWhole_ = true;
        self->summaries_ = topDeckRows(topDecks);
        takeCounts(self->summaries_, self->deckCounts_->counts(*store, now));
        self->drawSidebar();
        self->keepFirstScreenSoon();
    }(this, std::move(collection), generation, mode_.scope());
}

void MainWindow::cardAnswered(CardID card) {
    if (recounting_) answeredDuringCount_.push_back(card);
    const Store* store = model_.store();
    const double now = nowSeconds();
    // Counts of another day or scope are made again from the whole collection.
    if (!store || !deckCounts_ || countedScope_ != mode_.scope() || !deckCounts_->holdsAt(*store, now)) {
        refreshSidebar();
        return;
    }
    // An answer moves no card to another deck: the rows stay, their counts change.
    deckCounts_->cardChanged(*store, card.value);
    takeCounts(summaries_, deckCounts_->counts(*store, now));
    drawChangedCounts();
    keepFirstScreenSoon();
}

void MainWindow::drawChangedCounts() {
    std::vector<SidebarRow> rows =
        sidebarRows(summaries_, collectionMadeHere(), model_.sharedSafely(), TeacherLanguage::current());
    auto sameRow = [](const SidebarRow& a, const SidebarRow& b) {
        return a.kind == b.kind && a.text == b.text && a.icon == b.icon && a.selection == b.selection &&
               a.action == b.action && a.counts.has_value() == b.counts.has_value() && a.warning == b.warning;
    };
    const bool sameList = rows.size() == rows_.size() && deckList_->count() == static_cast<int>(rows.size()) &&
                          std::equal(rows.begin(), rows.end(), rows_.begin(), sameRow);
    if (!sameList) {
        drawSidebar();
        return;
    }
    // Only the rows whose counts changed are redrawn, in their own labels: a row made again is a new
    // widget to lay out, style and show, on every answer.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (!rows[index].counts || *rows[index].counts == *rows_[index].counts) continue;
        QListWidgetItem* item = deckList_->item(static_cast<int>(index));
        QWidget* drawn = deckList_->itemWidget(item);
        auto* label = drawn ? dynamic_cast<DeckCountsLabel*>(drawn->findChild<QWidget*>("deckCounts")) : nullptr;
        if (!label) {
            drawSidebar();
            return;
        }
        const Store::StudyCounts& counts = *rows[index].counts;
        label->set(counts.new_, counts.learning, counts.review);
        item->setData(Qt::AccessibleTextRole, spokenRow(rows[index], *drawn));
        // A count that gained a digit widens the row.
        if (item->sizeHint() != drawn->sizeHint()) item->setSizeHint(drawn->sizeHint());
    }
    rows_ = std::move(rows);
}

void MainWindow::drawSidebar() {
    StudyScope scope = mode_.scope();
    if (QAbstractButton* button = scopeButtons_->button(static_cast<int>(scope))) button->setChecked(true);
    scopeHint_->setVisible(scope == StudyScope::visualOnly);
    rows_ = sidebarRows(summaries_, collectionMadeHere(), model_.sharedSafely(), TeacherLanguage::current());

    rebuildingList_ = true;
    deckList_->clear();
    int selectedRow = -1;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const SidebarRow& row = rows_[index];
        auto* item = new QListWidgetItem(deckList_);
        // A row drawn by its own widget draws its symbol there; the list would paint a second one beneath.
        auto drawnAsText = [&] {
            item->setText(QString::fromStdString(row.text));
            if (!row.icon.empty()) item->setIcon(sidebarIcon(row.icon));
        };
        switch (row.kind) {
        case SidebarRow::Kind::sectionHeader: {
            item->setFlags(Qt::NoItemFlags);
            if (row.text.empty()) break;
            // Drawn by a label: the list draws a row that takes nothing as disabled, too faint to read.
            auto* heading = new QLabel(QString::fromStdString(row.text));
            heading->setObjectName("sectionHeading");
            heading->setTextFormat(Qt::PlainText);
            heading->setContentsMargins(6, 4, 6, 0);
            QFont font = heading->font();
            font.setBold(true);
            font.setPointSizeF(font.pointSizeF() * 0.85);
            heading->setFont(font);
            heading->setForegroundRole(QPalette::PlaceholderText);
            deckList_->setItemWidget(item, heading);
            item->setSizeHint(heading->sizeHint());
            item->setData(Qt::AccessibleTextRole, heading->text());
            break;
        }
        case SidebarRow::Kind::action:
            item->setFlags(Qt::ItemIsEnabled);
            drawnAsText();
            item->setForeground(palette().brush(QPalette::PlaceholderText));
            break;
        case SidebarRow::Kind::entry:
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (row.counts) {
                deckList_->setItemWidget(item, deckRowWidget(row));
                item->setSizeHint(deckList_->itemWidget(item)->sizeHint());
                item->setData(Qt::AccessibleTextRole, spokenRow(row, *deckList_->itemWidget(item)));
            } else if (row.warning) {
                deckList_->setItemWidget(item, warningRowWidget(row));
                item->setSizeHint(deckList_->itemWidget(item)->sizeHint());
                item->setData(Qt::AccessibleTextRole, spokenRow(row, *deckList_->itemWidget(item)));
            } else {
                drawnAsText();
            }
            if (row.selection && selection_ && *row.selection == *selection_) selectedRow = static_cast<int>(index);
            break;
        }
    }
    deckList_->setCurrentRow(selectedRow);
    rebuildingList_ = false;
}

void MainWindow::refreshTick() {
    // What was done today, which the limits take off, is counted when the collection is read:
    // the first tick of a later day reads it again, and its new Store is counted whole.
    const Store* store = model_.store();
    if (store && !model_.loading() &&
        startOfCollectionDay(collectionDay(nowSeconds(), store->crt), store->crt) != store->dayStart) {
        [](AppModel* model) -> QCoro::Task<void> { co_await model->load(); }(&model_);
        return;
    }
    recountInBackground();
}

void MainWindow::select(const std::optional<SidebarSelection>& selection) {
    bool changed = selection != selection_;
    selection_ = selection;
    if (!changed) return;
    rebuildingList_ = true;
    int row = -1;
    for (std::size_t index = 0; index < rows_.size(); ++index)
        if (selection_ && rows_[index].selection == selection_) row = static_cast<int>(index);
    deckList_->setCurrentRow(row);
    rebuildingList_ = false;
    // Every change of the selection builds a new screen with fresh state.
    showScreen();
}

ScreenContext MainWindow::contextFor(std::optional<std::string> deck) {
    ScreenContext context{model_, std::move(deck)};
    context.tutorSetUp = registry_.walkSetup().tutorSetUp;
    context.walkParts = registry_.walkSetup().parts;
    QPointer<MainWindow> self(this);
    context.deckChanged = [self](const std::optional<std::string>& fullName) {
        if (!self) return;
        // The renamed deck's row is selected at once.
        self->refreshSidebar();
        self->select(fullName ? SidebarSelection::topDeckOf(*fullName) : SidebarSelection::whole());
    };
    context.tutorNeeded = [self] {
        if (self) self->select(SidebarSelection::fixed(SidebarSelection::Kind::account));
    };
    return context;
}

void MainWindow::showScreen() {
    if (content_ != WindowContent::collection) return;
    if (screen_) {
        detailLayout_->removeWidget(screen_);
        screen_->deleteLater();
    }
    screen_ = registry_.make(screenFor(selection_), contextFor(SidebarSelection::deckOf(selection_)));
    detailLayout_->addWidget(screen_);
    // The window is titled by the pane on screen that names itself, as a navigation title does.
    const auto titled = [this](const QString& title) { setWindowTitle(title.isEmpty() ? "Veruduva" : title); };
    titled(screen_->windowTitle());
    connect(screen_, &QWidget::windowTitleChanged, this, titled);
}

void MainWindow::rowActivated(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    switch (rows_[row].action) {
    case SidebarRow::Action::newDeck: openSheet(Screen::newDeckSheet); break;
    case SidebarRow::Action::importNotes: model_.setImportingCSV(true); break;
    case SidebarRow::Action::importAnki: openSheet(Screen::ankiSheet); break;
    case SidebarRow::Action::none: break;
    }
}

void MainWindow::relaunch() {
    model_.markRetired();
    if (std::optional<std::string> why = Relaunch::now())
        QMessageBox::warning(this, "Veruduva", QString::fromStdString(*why));
}

void MainWindow::whenLoaded(std::function<void()> action) {
    if (content_ == WindowContent::keptDeckList)
        heldAction_ = std::move(action);
    else
        action();
}

void MainWindow::openSheet(Screen sheet) {
    if (content_ == WindowContent::keptDeckList) {
        whenLoaded([this, sheet] { openSheet(sheet); });
        return;
    }
    if (findChild<QDialog*>("sheet")) return;
    std::optional<std::string> deck;
    if (sheet == Screen::addCardsSheet && selection_ && selection_->kind == SidebarSelection::Kind::deck) {
        if (const Store* store = model_.store()) {
            std::vector<std::string> names = store->deckNames();
            if (std::find(names.begin(), names.end(), selection_->deckName) != names.end())
                deck = selection_->deckName;
        }
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName("sheet");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    ScreenContext context = contextFor(deck);
    QPointer<QDialog> guard(dialog);
    QPointer<MainWindow> self(this);
    context.finished = [guard, self, sheet](bool changed) {
        if (guard) guard->accept();
        // A replaced collection starts a fresh instance of the application.
        if (self && sheet == Screen::ankiSheet && changed) self->relaunch();
    };
    layout->addWidget(sheetBody(registry_.make(sheet, context), dialog), 1);
    if (sheet == Screen::ankiSheet) {
        dialog->setMinimumSize(620, 520);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
        buttons->button(QDialogButtonBox::Cancel)->setText(uiText("Cancel", "Annuler"));
        buttons->setContentsMargins(12, 12, 12, 12);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(buttons);
    } else {
        dialog->setMinimumSize(520, 400);
    }
    if (sheet == Screen::addCardsSheet)
        connect(dialog, &QDialog::finished, this, [this] {
            model_.setImportingCSV(false);
            refreshSidebar();
        });
    fitToScreen(*dialog);
    dialog->open();
}

} // namespace vellorin
