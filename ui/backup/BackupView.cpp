#include "ui/backup/BackupView.hpp"

#include "core/anki/ExportFailure.hpp"
#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/history/WhenText.hpp"
#include "core/store/ReviewExport.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/AppModel.hpp"
#include "live/client/PoolTask.hpp"
#include "ui/kit/Labels.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/ProblemReport.hpp"
#include "ui/kit/Sections.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/kit/WheelGuard.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorin {

namespace {


// A text that wraps only where its row has no room left for it: a wrapping
// label beside a stretch is otherwise squeezed to its narrowest (a path broken
// at every slash). Where the row is narrow it still wraps, its least width unchanged.
class RoomyLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const QSize wrapped = QLabel::sizeHint();
        const int margins = contentsMargins().left() + contentsMargins().right() + 2 * margin();
        // Measured as the label lays its text out, bearings included.
        const QRect line = fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                                      Qt::AlignLeft | Qt::TextSingleLine, text());
        return {std::max(wrapped.width(), line.width() + margins), wrapped.height()};
    }
};

QLabel* styled(QLabel* label, const char* name, double scale, bool secondary) {
    if (name) label->setObjectName(name);
    return wrapLabel(label, scale, secondary);
}

QLabel* paneLabel(const QString& text, const char* name = nullptr, double scale = 1.0,
                  bool secondary = false) {
    return styled(new QLabel(text), name, scale, secondary);
}

QLabel* caption(const QString& text, const char* name = nullptr) { return paneLabel(text, name, 0.85, true); }
QLabel* callout(const QString& text, const char* name = nullptr) { return paneLabel(text, name, 0.95, true); }

// In place of the secondary colour too.
void colour(QLabel* label, const QColor& colour) {
    label->setForegroundRole(QPalette::WindowText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}


QPushButton* paneButton(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

QProgressBar* spinner(const char* name) {
    auto* bar = new QProgressBar;
    bar->setObjectName(name);
    bar->setRange(0, 0);
    bar->setMaximumWidth(80);
    bar->setMaximumHeight(12);
    bar->setTextVisible(false);
    return bar;
}

std::string number(int64_t n) { return TeacherLanguage::current().integer(n); }

std::string homeShortened(const std::filesystem::path& folder) {
    std::string text = folder.string();
    const std::string home = QDir::homePath().toStdString();
    if (home.empty() || home == "/") return text;
    for (size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1))
        text.replace(at, home.size(), "~");
    return text;
}

struct ExportStopped : std::exception {};

double unixNow() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace

BackupView::BackupView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("backup-pane");
    chooseSave_ = [this](const QString& name) -> std::optional<std::filesystem::path> {
        const QString chosen = QFileDialog::getSaveFileName(this, QString(), QDir::home().filePath(name));
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    };
    open_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    chooseFolder_ = [this](const std::optional<std::filesystem::path>& from) -> std::optional<std::filesystem::path> {
        const QString chosen = QFileDialog::getExistingDirectory(
            this, uiWords("Choose the shared folder", "Choisir le dossier partagé"),
            from ? qs(from->string()) : QDir::homePath());
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    };
    setWindowTitle(uiWords("Backup & sync", "Sauvegarde et synchro"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll_);
    for (auto signal : {&AppModel::syncChanged, &AppModel::backupChanged, &AppModel::stateChanged, &AppModel::mediaPackChanged,
                        &AppModel::mediaProgressChanged})
        connect(&model_, signal, this, &BackupView::redrawSoon);
    // The pane shows no reviews: what an answer changes of it comes with the backup's and the sync's signals.
    connect(&model_, &AppModel::storeChanged, this, [this](const StoreChange& change) {
        if (!change.reviewsOnly()) redrawSoon();
    });
    // The last-exchange time reads again on each minute.
    minute_ = new QTimer(this);
    minute_->setInterval(60'000);
    connect(minute_, &QTimer::timeout, this, &BackupView::redrawSoon);
    minute_->start();
    redraw();
}

QString BackupView::proposedName(const QString& stem, const QString& extension) {
    return stem + QDate::currentDate().toString(Qt::ISODate) + "." + extension;
}

void BackupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    [](BackupView* pane) -> QCoro::Task<void> {
        QPointer<BackupView> self(pane);
        co_await pane->model_.refreshSyncStatus();
        if (self) self->model_.refreshMediaPackStatus();
    }(this);
}

void BackupView::setBusy(bool busy) {
    busy_ = busy;
    redrawSoon();
}

void BackupView::setNotice(std::string text) {
    notice_ = std::move(text);
    redrawSoon();
}

void BackupView::checkReadiness() {
    if (checkingReadiness_) return;
    checkingReadiness_ = true;
    [](BackupView* view) -> QCoro::Task<void> {
        QPointer<BackupView> self(view);
        std::optional<AnkiExport::Readiness> checked;
        try {
            checked = co_await runOnPool(*QThreadPool::globalInstance(), [] { return AnkiExport::readiness(); });
        } catch (const std::exception& error) {
            Diag::log(std::string("backup pane: export readiness failed: ") + error.what());
        }
        if (!self) co_return;
        self->checkingReadiness_ = false;
        self->checkedReadiness_ = std::move(checked);
        self->redrawSoon();
    }(this);
}

void BackupView::redrawSoon() {
    if (redrawPending_) return;
    redrawPending_ = true;
    QTimer::singleShot(0, this, [this] {
        redrawPending_ = false;
        redraw();
    });
}

void BackupView::redraw() {
    const int scrolled = scroll_->verticalScrollBar()->value();
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(24, 24, 24, 24);
    column_ = new QWidget;
    column_->setMaximumWidth(720);
    auto* layout = new QVBoxLayout(column_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(statusBlock());
    layout->addWidget(deviceList());
    if (notice_) layout->addWidget(callout(qs(*notice_), "pane-notice"));
    layout->addWidget(phonePictures());
    layout->addWidget(ankiExport());
    layout->addWidget(troubleshooting());
    layout->addStretch(1);
    centre->addWidget(column_, 1);
    centre->addStretch(0);
    // The old column goes once the new one stands, so no control is deleted inside its own handler.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(holder);
    scroll_->verticalScrollBar()->setValue(scrolled);
    emit redrawn();
}

QWidget* BackupView::statusBlock() {
    const SyncStatus& status = model_.sync();
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    // A push that left the shared copy alone (or failed) says so here.
    const BackupState& backup = model_.backup();
    const bool healthy = model_.sharedSafely();
    auto* icon = new QLabel(healthy ? QStringLiteral("✔") : QStringLiteral("⟳"));
    icon->setObjectName("sync-icon");
    QFont big = icon->font();
    big.setPixelSize(30);
    icon->setFont(big);
    colour(icon, healthy ? Palette::success() : Palette::warning());
    auto* texts = new QWidget;
    auto* textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(4);
    QLabel* headline = paneLabel(qs(status.headline()), "sync-headline", 1.25);
    QFont medium = headline->font();
    medium.setWeight(QFont::Medium);
    headline->setFont(medium);
    textLayout->addWidget(headline);
    if (backup.refused()) {
        QLabel* refusal = callout(qs(*backup.messageIn(TeacherLanguage::current())), "backup-refusal");
        colour(refusal, Palette::warning());
        textLayout->addWidget(refusal);
    }
    if (std::optional<std::string> advice = status.advice()) textLayout->addWidget(callout(qs(*advice), "sync-advice"));
    auto* first = row({icon, texts}, 12);
    static_cast<QHBoxLayout*>(first->layout())->setAlignment(icon, Qt::AlignTop);
    static_cast<QHBoxLayout*>(first->layout())->setStretchFactor(texts, 1);
    layout->addWidget(first);

    QPushButton* sync = paneButton(uiWords("Sync now", "Synchroniser"), "sync-now");
    sync->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    sync->setMinimumWidth(110);
    QFont bold = sync->font();
    bold.setBold(true);
    sync->setFont(bold);
    sync->setEnabled(!model_.syncing() && !busy_);
    connect(sync, &QPushButton::clicked, this, [this] { model_.syncNow(); });
    // The folder a file-sync tool keeps is this platform's shared folder: the learner names it here.
    QPushButton* choose = paneButton(status.folder ? uiWords("Change shared folder…", "Changer de dossier partagé…")
                                                   : uiWords("Choose shared folder…", "Choisir le dossier partagé…"),
                                     "choose-shared-folder");
    choose->setEnabled(!busy_);
    connect(choose, &QPushButton::clicked, this, &BackupView::chooseSharedFolder);
    QWidget* after = nullptr;
    if (model_.syncing())
        after = spinner("sync-spinner");
    else if (status.lastSharedAt)
        after = styled(new RoomyLabel(qs((!inEnglish() ? "Dernier échange " : "Last exchange ") +
                                         WhenText::inlinePhrase(*status.lastSharedAt, unixNow(),
                                                                TeacherLanguage::current()))),
                       "last-exchange", 0.95, true);
    QPushButton* restore = nullptr;
    if (status.onlyInBackup >= 1) {
        // The headline's remedy sits beside it, not only in the troubleshooting details.
        restore = paneButton(uiWords("Restore", "Restaurer"), "restore-from-status");
        restore->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
        restore->setEnabled(!busy_);
        connect(restore, &QPushButton::clicked, this, &BackupView::askToRestore);
    }
    layout->addWidget(row({sync, restore, choose, after, nullptr}, 12));
    return block;
}

QWidget* BackupView::deviceList() {
    auto* box = new QGroupBox;
    box->setObjectName("device-list");
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(12);
    const bool french = !inEnglish();
    for (const SyncStatus::Device& device : model_.sync().devices) {
        auto* icon = new QLabel;
        icon->setFixedWidth(22);
        icon->setPixmap(style()
                            ->standardIcon(device.platform == "iOS" ? QStyle::SP_DriveCDIcon : QStyle::SP_ComputerIcon)
                            .pixmap(20, 20));
        auto* names = new QWidget;
        auto* nameLayout = new QVBoxLayout(names);
        nameLayout->setContentsMargins(0, 0, 0, 0);
        nameLayout->setSpacing(2);
        std::string name = device.name;
        if (device.isThisDevice) name += PlatformWords::inCurrent(" (this Mac)", " (ce Mac)");
        nameLayout->addWidget(paneLabel(qs(name), "device-name"));
        if (device.lastActive)
            nameLayout->addWidget(caption(qs((french ? "dernière révision " : "last review ") +
                                             WhenText::inlinePhrase(*device.lastActive, unixNow(),
                                                                    TeacherLanguage::current())),
                                          "device-last-review"));
        QLabel* count = nullptr;
        if (device.reviews - device.here < 1) {
            const std::string s = device.reviews == 1 ? "" : "s";
            count = callout(qs("✓ " + number(device.reviews) + (french ? " révision" : " review") + s), "device-count");
        } else {
            count = paneLabel(qs(number(device.here) + (french ? " sur " : " of ") + number(device.reviews) +
                                 (french ? " ici" : " here")),
                              "device-count", 0.95);
            colour(count, Palette::warning());
        }
        count->setWordWrap(false);
        QWidget* line = row({icon, names, count}, 10);
        static_cast<QHBoxLayout*>(line->layout())->setStretchFactor(names, 1);
        line->setObjectName("device-row");
        line->setProperty("deviceID", qs(device.id));
        layout->addWidget(line);
    }
    return box;
}

QWidget* BackupView::phonePictures() {
    const MediaPack::Status& pack = model_.mediaPack();
    const bool french = !inEnglish();
    auto* box = new QGroupBox;
    box->setObjectName("phone-pictures");
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(10);
    std::string state;
    if (pack.exists && pack.stale > 0) {
        const std::string n = number(pack.stale), s = pack.stale == 1 ? "" : "s";
        state = french ? n + " nouvelle" + s + " image" + s + " à préparer pour l’iPhone."
                       : n + " new image" + s + " to prepare for the phone.";
    } else if (pack.exists) {
        state = french ? "L’iPhone a accès à tes " + number(pack.packed) + " images."
                       : "The phone can see all " + number(pack.packed) + " of your images.";
    } else {
        state = french ? "L’iPhone n’a pas encore d’images." : "The phone has no images yet.";
    }
    auto* symbol = new QLabel;
    symbol->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(18, 18));
    QLabel* size = pack.exists ? caption(qs(AnkiExport::byteCount(pack.bytes, french)), "phone-size") : nullptr;
    QLabel* stateLabel = paneLabel(qs(PlatformWords::apply(state, TeacherLanguage::current())), "phone-state");
    QWidget* stateRow = row({symbol, stateLabel, size});
    static_cast<QHBoxLayout*>(stateRow->layout())->setStretchFactor(stateLabel, 1);
    layout->addWidget(stateRow);
    if (!pack.exists)
        layout->addWidget(callout(uiWords("Preparing them writes a phone-sized copy (about 1 GB, against 6 GB of originals) "
                                        "into iCloud Drive; the phone downloads each picture only when a card needs it.",
                                        "Les préparer écrit une copie adaptée à l’iPhone (environ 1\u00a0Go, contre "
                                        "6\u00a0Go d’originaux) dans iCloud Drive\u00a0; l’iPhone ne télécharge "
                                        "chaque image que lorsqu’une carte en a besoin.")));
    if (const std::optional<MediaPack::Progress>& progress = model_.mediaProgress()) {
        QWidget* bar = nullptr;
        if (progress->total < 1) {
            bar = spinner("media-progress");
        } else {
            auto* determinate = new QProgressBar;
            determinate->setObjectName("media-progress");
            determinate->setRange(0, static_cast<int>(progress->total));
            determinate->setValue(static_cast<int>(progress->done));
            bar = determinate;
        }
        QPushButton* stopButton = paneButton(uiWords("Stop", "Arrêter"), "stop-media-pack");
        connect(stopButton, &QPushButton::clicked, this, &BackupView::stop);
        layout->addWidget(row({bar, stopButton, nullptr}));
        if (progress->total >= 1)
            layout->addWidget(caption(qs(progress->phase + " " + std::to_string(progress->done) + "/" +
                                         std::to_string(progress->total)),
                                      "media-caption"));
    } else if (!pack.exists || pack.stale > 0 || pack.packed < pack.referenced) {
        QPushButton* build = paneButton(pack.exists ? uiWords("Prepare the new images", "Préparer les nouvelles images")
                                                    : uiWords("Prepare images for the phone",
                                                            "Préparer les images pour l’iPhone"),
                                        "build-media-pack");
        build->setEnabled(!busy_);
        connect(build, &QPushButton::clicked, this, [this] { buildMediaPack(); });
        layout->addWidget(row({build, nullptr}));
    }
    return box;
}

QWidget* BackupView::ankiExport() {
    auto* box = new QGroupBox;
    box->setObjectName("anki-export");
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(10);
    auto* symbol = new QLabel;
    symbol->setPixmap(style()->standardIcon(QStyle::SP_ArrowBack).pixmap(18, 18));
    QLabel* title = paneLabel(uiWords("Going back to Anki", "Retourner sur Anki"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(row({symbol, title, nullptr}));
    layout->addWidget(callout(qs(AnkiExport::Copy::pitch())));
    std::optional<AnkiExport::Readiness> known = AnkiExport::knownReadiness();
    // The pool's answer serves the redraw it asked for, even when it could not be kept for the file.
    if (std::optional<AnkiExport::Readiness> checked = std::exchange(checkedReadiness_, std::nullopt); !known)
        known = std::move(checked);
    if (!known) {
        // A large collection's card list takes a second to read: read on the pool, drawn again after.
        checkReadiness();
        return box;
    }
    const AnkiExport::Readiness& readiness = *known;
    if (readiness.reason) {
        layout->addWidget(paneLabel(qs(*readiness.reason), "export-reason", 0.95));
        return box;
    }
    auto* format = new QComboBox;
    scrollPastUnlessFocused(format);
    format->setObjectName("export-format");
    format->setMaximumWidth(420);
    for (AnkiExport::Format each : AnkiExport::allFormats) {
        format->addItem(qs(AnkiExport::Copy::label(each)), static_cast<int>(each));
        if (each == exportFormat_) format->setCurrentIndex(format->count() - 1);
    }
    connect(format, &QComboBox::activated, this, [this, format](int index) {
        exportFormat_ = static_cast<AnkiExport::Format>(format->itemData(index).toInt());
        redrawSoon();
    });
    layout->addWidget(format);
    layout->addWidget(caption(qs(AnkiExport::Copy::howTo(exportFormat_))));
    auto* media = new QCheckBox(uiWords("Include pictures and sounds", "Inclure les images et les sons"));
    media->setObjectName("export-media");
    media->setChecked(exportMedia_);
    connect(media, &QCheckBox::toggled, this, [this](bool on) { exportMedia_ = on; });
    layout->addWidget(media);
    layout->addWidget(caption(uiWords("Anki keeps its own media folder. Going back to the Anki you came from, you can "
                                    "leave them out.",
                                    "Anki garde son propre dossier de médias. Si tu retournes vers l’Anki d’où tu "
                                    "viens, tu peux les laisser de côté.")));
    QPushButton* start = paneButton(uiWords("Export for Anki…", "Exporter pour Anki…"), "export-for-anki");
    start->setEnabled(!busy_);
    connect(start, &QPushButton::clicked, this, [this] { exportForAnki(); });
    QWidget* running = nullptr;
    QWidget* progressText = nullptr;
    QWidget* stopButton = nullptr;
    if (exportProgress_) {
        running = spinner("export-spinner");
        progressText = styled(new RoomyLabel(qs(*exportProgress_)), "export-progress", 0.85, true);
        auto* stopping = paneButton(uiWords("Stop", "Arrêter"), "stop-export");
        connect(stopping, &QPushButton::clicked, this, &BackupView::stop);
        stopButton = stopping;
    }
    layout->addWidget(row({start, running, progressText, stopButton, nullptr}));
    return box;
}

QWidget* BackupView::troubleshooting() {
    const SyncStatus& status = model_.sync();
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* disclosure = new QToolButton;
    disclosure->setObjectName("troubleshooting");
    disclosure->setText(uiWords("If something goes wrong", "En cas de problème"));
    disclosure->setCheckable(true);
    disclosure->setChecked(showDetails_);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(showDetails_ ? Qt::DownArrow : Qt::RightArrow);
    disclosure->setAutoRaise(true);
    QFont headline = disclosure->font();
    headline.setBold(true);
    disclosure->setFont(headline);
    connect(disclosure, &QToolButton::toggled, this, [this](bool open) {
        showDetails_ = open;
        redrawSoon();
    });
    layout->addWidget(disclosure);
    if (!showDetails_) return holder;

    auto* details = new QWidget;
    auto* stack = new QVBoxLayout(details);
    stack->setContentsMargins(0, 10, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(callout(uiWords(
        "Every review is one line of plain text, appended and never edited. Card schedules aren't stored anywhere — "
        "they're recomputed from those lines, so the lines are the only thing that has to survive. Each device writes "
        "its own file and syncing merges them, which is why two devices can never overwrite each other's work.",
        "Chaque révision est une ligne de texte brut, ajoutée à la suite et jamais modifiée. La planification des "
        "cartes n’est stockée nulle part — elle est recalculée à partir de ces lignes, qui sont donc la seule chose à "
        "préserver. Chaque appareil écrit son propre fichier et la synchronisation les fusionne\u00a0: deux appareils "
        "ne peuvent jamais écraser le travail l’un de l’autre.")));
    if (status.folder) {
        QPushButton* reveal = paneButton(uiWords("Reveal", "Afficher"), "reveal-folder");
        reveal->setFlat(true);
        connect(reveal, &QPushButton::clicked, this,
                [this, folder = *status.folder] { open_(QUrl::fromLocalFile(qs(folder.string()))); });
        stack->addWidget(
            row({paneLabel(uiWords("Folder", "Dossier")),
                 styled(new RoomyLabel(qs(homeShortened(*status.folder))), "folder-path", 0.95, true), reveal,
                 nullptr}));
    }
    // A wrapping label beside a stretch is squeezed to its narrowest: this one stays on its line.
    QLabel* snapshots =
        paneLabel(uiWords("Daily snapshots kept", "Sauvegardes quotidiennes conservées"), "snapshot-label");
    snapshots->setWordWrap(false);
    stack->addWidget(
        row({snapshots, paneLabel(qs(std::to_string(status.snapshots)), "snapshot-count"), nullptr}));
    QPushButton* report = paneButton(uiWords("Report a problem…", "Signaler un problème…"), "report-problem");
    report->setFlat(true);
    connect(report, &QPushButton::clicked, this, &BackupView::reportProblem);
    QPushButton* log = nullptr;
    if (std::optional<std::filesystem::path> file = Diag::url(); file && std::filesystem::exists(*file)) {
        log = paneButton(uiWords("Reveal diagnostic log", "Afficher le journal de diagnostic"), "reveal-log");
        log->setFlat(true);
        connect(log, &QPushButton::clicked, this,
                [this, folder = file->parent_path()] { open_(QUrl::fromLocalFile(qs(folder.string()))); });
    }
    const std::string address = Diag::currentReportInfo().address;
    stack->addWidget(row({paneLabel(uiWords("Support", "Assistance")), report, log,
                          address.empty() ? nullptr : callout(qs(address)), nullptr},
                         12));
    QPushButton* json = paneButton(uiWords("Export everything (JSON)", "Tout exporter (JSON)"), "export-json");
    QPushButton* csv = paneButton(uiWords("Export reviews (CSV)", "Exporter les révisions (CSV)"), "export-csv");
    connect(json, &QPushButton::clicked, this, [this] { exportReviews(ReviewFormat::json); });
    connect(csv, &QPushButton::clicked, this, [this] { exportReviews(ReviewFormat::csv); });
    stack->addWidget(row({json, csv, nullptr}));
    QPushButton* restoreButton = paneButton(uiWords("Restore from iCloud", "Restaurer depuis iCloud"), "restore-backup");
    restoreButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    restoreButton->setEnabled(!busy_ && status.folder.has_value());
    connect(restoreButton, &QPushButton::clicked, this, &BackupView::askToRestore);
    auto* restoreStack = new QWidget;
    auto* restoreLayout = new QVBoxLayout(restoreStack);
    restoreLayout->setContentsMargins(0, 0, 0, 0);
    restoreLayout->setSpacing(4);
    restoreLayout->addWidget(row({restoreButton, nullptr}));
    restoreLayout->addWidget(caption(uiWords("For a Mac that has lost its own copy. It only ever adds reviews back — it "
                                           "cannot remove any.",
                                           "Pour un Mac qui aurait perdu sa copie locale. Cela ne fait qu’ajouter les "
                                           "révisions manquantes — aucune ne peut être supprimée.")));
    stack->addWidget(restoreStack);
    layout->addWidget(details);
    return holder;
}

// --- The actions --------------------------------------------------------------------

void BackupView::chooseSharedFolder() {
    const std::optional<std::filesystem::path> chosen = chooseFolder_(model_.syncManager().currentRoot());
    if (!chosen) return;
    Settings::shared().setString("syncDir", chosen->string());
    const std::optional<std::filesystem::path> used = model_.syncManager().currentRoot();
    if (used == chosen) {
        setNotice(PlatformWords::inCurrent("Shared folder set to ", "Dossier partagé réglé sur ") + chosen->string() + ".");
        model_.syncNow();
        return;
    }
    // The environment, a scratch home or the folder this run started with come first until the next start.
    std::string when = ".";
    if (Environment::value("VERUDUVA_SYNC_DIR") || Environment::value("VELLORIN_SYNC_DIR"))
        when = PlatformWords::inCurrent(" without VERUDUVA_SYNC_DIR.", " sans VERUDUVA_SYNC_DIR.");
    else if (Config::scratchPath())
        when = PlatformWords::inCurrent(" outside scratch mode.", " hors du mode brouillon.");
    setNotice(PlatformWords::inCurrent("Shared folder set to ", "Dossier partagé réglé sur ") + chosen->string() +
              PlatformWords::inCurrent(": it is used from the next start", "\u00a0: il servira dès le prochain démarrage") + when);
}

void BackupView::reportProblem() {
    ProblemReport report = fileProblemReport();
    setNotice(std::move(report.notice));
    if (report.message) open_(*report.message);
}

void BackupView::stop() {
    if (exportStop_) *exportStop_ = true;
    model_.stopMediaPack();
}

QCoro::Task<void> BackupView::buildMediaPack() {
    if (busy_) co_return;
    QPointer<BackupView> self(this);
    setBusy(true);
    std::string text = co_await model_.buildMediaPack();
    if (!self) co_return;
    setNotice(std::move(text));
    setBusy(false);
}

QCoro::Task<void> BackupView::exportForAnki() {
    if (busy_) co_return;
    const AnkiExport::Format format = exportFormat_;
    const bool media = exportMedia_;
    const QString name = proposedName("veruduva-", qs(AnkiExport::rawValue(format)));
    std::optional<std::filesystem::path> chosen = chooseSave_(name);
    if (!chosen) co_return;
    QPointer<BackupView> self(this);
    SyncManager* sync = &model_.syncManager();
    auto stopFlag = std::make_shared<std::atomic<bool>>(false);
    exportStop_ = stopFlag;
    setBusy(true);
    exportProgress_ = PlatformWords::inCurrent("Collecting your cards and reviews…", "Rassemblement de tes cartes et révisions…");
    redrawSoon();
    auto work = [destination = *chosen, sync, format, media, stopFlag, self] {
        AnkiExport::Options options{format, media};
        return AnkiExport::write(destination, *sync, options, std::nullopt,
                                 [stopFlag, self](const std::string& label, int64_t done, int64_t total) {
                                     // Stopping throws out of the export, which then leaves no file behind.
                                     if (*stopFlag) throw ExportStopped();
                                     const std::string text = total < 2 ? label + "…"
                                                                        : label + " " + std::to_string(done) + "/" +
                                                                              std::to_string(total);
                                     QMetaObject::invokeMethod(
                                         QCoreApplication::instance(),
                                         [self, text] {
                                             if (!self || !self->exportProgress_) return;
                                             self->exportProgress_ = text;
                                             self->redrawSoon();
                                         },
                                         Qt::QueuedConnection);
                                 });
    };
    std::optional<AnkiExport::Report> report;
    std::string failure;
    bool stopped = false;
    try {
        report = co_await runOnPool(*QThreadPool::globalInstance(), std::move(work));
    } catch (const ExportStopped&) {
        stopped = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return;
    const std::string file = chosen->filename().string();
    if (stopped) {
        setNotice(PlatformWords::inCurrent("The export was stopped; nothing was written.",
                           "L’export a été arrêté\u00a0; rien n’a été écrit."));
    } else if (!report) {
        setNotice(PlatformWords::inCurrent("The export was not written: ", "L’export n’a pas pu être écrit\u00a0: ") + failure);
    } else {
        std::string text = !inEnglish() ? "Fichier " + file + " enregistré\u00a0: " + report->summary()
                                      : "Wrote " + file + ": " + report->summary();
        for (const std::string& remark : report->remarks)
            text += " " + remark;
        setNotice(std::move(text));
    }
    exportStop_.reset();
    exportProgress_.reset();
    setBusy(false);
}

QCoro::Task<void> BackupView::exportReviews(ReviewFormat format) {
    // Taken on the pool: with readers holding the twin, taking copies the collection.
    StoreSnapshot collection = model_.snapshot();
    if (!collection) co_return;
    const QString name = format == ReviewFormat::json ? proposedName("veruduva-", "json")
                                                      : proposedName("veruduva-reviews-", "csv");
    std::optional<std::filesystem::path> chosen = chooseSave_(name);
    if (!chosen) co_return;
    QPointer<BackupView> self(this);
    auto work = [collection = std::move(collection), format, destination = *chosen, sync = &model_.syncManager()] {
        const std::shared_ptr<const Store> store = collection.take();
        const std::string bytes = format == ReviewFormat::json ? ReviewExport::json(*sync, *store)
                                                               : ReviewExport::csv(*sync, *store);
        // A temporary file moved into place: no half-written export under the chosen name.
        writeFileAtomically(destination, bytes);
        return static_cast<int64_t>(bytes.size());
    };
    std::optional<int64_t> written;
    std::string failure;
    try {
        written = co_await runOnPool(*QThreadPool::globalInstance(), std::move(work));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return;
    if (written)
        setNotice(PlatformWords::inCurrent("Exported to ", "Exporté vers ") + chosen->filename().string() + " (" +
                  AnkiExport::byteCount(*written, !inEnglish()) + ").");
    else
        setNotice(PlatformWords::inCurrent("Export failed: ", "Échec de l’export\u00a0: ") + failure);
}

void BackupView::askToRestore() {
    if (busy_ || !model_.sync().folder) return;
    auto* box = new QMessageBox(this);
    box->setObjectName("restore-confirmation");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(uiWords("Restore from iCloud?", "Restaurer depuis iCloud\u00a0?"));
    box->setText(uiWords("Restore from iCloud?", "Restaurer depuis iCloud\u00a0?"));
    box->setInformativeText(uiWords(
        "This Mac's review log gets the reviews of the backup it lacks; none is removed. The log as it is now is "
        "kept aside in the support folder first.",
        "Le journal des révisions de ce Mac reçoit les révisions de la sauvegarde qui lui manquent\u00a0; aucune "
        "n’est supprimée. Le journal tel qu’il est maintenant est d’abord mis de côté dans le dossier de support."));
    QPushButton* go = box->addButton(uiWords("Restore", "Restaurer"), QMessageBox::AcceptRole);
    go->setObjectName("confirm-restore");
    QPushButton* keep = box->addButton(QMessageBox::Cancel);
    keep->setText(uiWords("Cancel", "Annuler"));
    box->setDefaultButton(keep);
    connect(go, &QPushButton::clicked, this, [this] { restore(); });
    box->open();
}

QCoro::Task<void> BackupView::restore() {
    if (busy_) co_return;
    QPointer<BackupView> self(this);
    setBusy(true);
    std::string text = co_await model_.restoreFromBackup();
    if (!self) co_return;
    setNotice(std::move(text));
    // The restored log is pushed before the status is read, or the pane would count this computer's own
    // reviews as not yet shared until the next push.
    co_await model_.flushBackup(true);
    if (!self) co_return;
    co_await model_.refreshSyncStatus();
    if (!self) co_return;
    setBusy(false);
}

} // namespace vellorin
