/*
 * Turns a file, pasted notes or a topic into cards through a start page, an options page and a
 * report. A source is read by a closure on the thread pool; back on the main thread, read() either
 * hands the result to takeSession() or sends the text on to be drafted. The session then owns the
 * settings and the plan: the options page writes into it and is rebuilt when it signals a change.
 * commit() writes the plan and undo() takes it back. page() derives the current page from session_
 * and written_, so code that changes either must call showPage(). The coroutines check a QPointer
 * after waiting, since the widget may be gone by then.
 */
#include "ui/import/CSVImportView.hpp"

#include "core/anki/StarterDeck.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/DeckName.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "core/csv/ImportTexts.hpp"
#include "core/csv/NotesDeckImport.hpp"
#include "core/study/DeckHome.hpp"
#include "live/app/AppModel.hpp"
#include "live/client/PoolTask.hpp"
#include "live/client/WalkSignal.hpp"
#include "ui/kit/DiscardGuard.hpp"
#include "ui/kit/Labels.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/Sections.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/kit/WheelGuard.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

namespace vellorin {

namespace {

std::string trimmedText(const QString& text) { return text.trimmed().toStdString(); }

// Gives the extension without its dot and in lower case, so "Deck.APKG" yields "apkg". A file
// without an extension yields an empty string, which open() treats as delimited text.
std::string lowerExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    // The parameter is an unsigned char because tolower() is undefined for the negative values a
    // plain char can take with bytes above 127.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string notesDeckFallback() { return inCurrent("My notes", "Mes notes"); }

// The first `lines` lines of a text, for a preview that shows no more.
QString firstLines(const std::string& text, int lines) {
    // mid() stops at the end of the list, so a text with fewer lines comes back whole.
    const QStringList all = qs(text).split('\n');
    return all.mid(0, lines).join('\n');
}

// A line with a symbol before it.
QWidget* symbolLine(QStyle::StandardPixmap symbol, const QString& text, QWidget* styleFrom) {
    // The row is made without a parent and belongs to the layout it is later added to. styleFrom
    // only lends its style for the icon.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(styleFrom->style()->standardIcon(symbol).pixmap(16, 16));
    layout->addWidget(icon);
    layout->addWidget(wrappedLabel(text), 1);
    return row;
}

// The deck settings lines that let walks introduce the new cards of the plan's top-level decks.
std::vector<ContentRecord> walkNewLines(const CSVImport::Plan& plan, const Store& store) {
    // A set, so several rows whose decks share a top-level deck lead to a single settings line.
    std::set<std::string> names;
    for (const auto* row : plan.adding())
        names.emplace(topDeckOf(row->deck));
    std::vector<ContentRecord> lines;
    for (const std::string& name : names) {
        const auto override_ = store.deckOverrides.find(name);
        // Only a deck already set to true is skipped. A deck with no override, or with one that
        // says anything else, gets a line.
        if (override_ != store.deckOverrides.end() && override_->second.walkNew == true) continue;
        lines.push_back(DeckHome::walkNewLine(name, static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0));
    }
    return lines;
}

double nowSeconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace

// A planned card as its question and answer.
class ImportedCardPreview : public QWidget {
public:
    // The limits of three and two count line breaks in the text, not lines on screen: one long
    // line still wraps as far as it needs.
    ImportedCardPreview(const std::string& question, const std::string& answer) {
        setObjectName("card-preview");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(3);
        layout->addWidget(wrappedLabel(firstLines(question, 3)));
        layout->addWidget(wrappedLabel(firstLines(answer, 2), nullptr, 1.0, true));
    }
};

// The service call and the opening of links go through the members generate_ and openLink_, set
// here to their defaults. The order of construction matters: buildStart() creates the fields and
// the toolbar follows, and only then may showPage() run, because refreshControls() touches them
// all.
CSVImportView::CSVImportView(AppModel& model, std::optional<std::string> deck,
                             std::optional<std::filesystem::path> initialFile, std::function<void()> onImported,
                             std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), model_(model), deck_(std::move(deck)), initialFile_(std::move(initialFile)),
      onImported_(std::move(onImported)), dismiss_(std::move(dismiss)), generate_(&VeruduvaClient::generateDeck),
      openLink_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    setObjectName("add-cards");
    setMinimumSize(560, 540);
    auto* outer = new QVBoxLayout(this);
    auto* title = new QLabel(uiText("Add cards", "Ajouter des cartes"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    outer->addWidget(title);

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    form_ = new QVBoxLayout(content);
    errorLine_ = new QLabel;
    errorLine_->setObjectName("import-error");
    errorLine_->setWordWrap(true);
    // Messages of failures are shown as written, without any markup in them being interpreted.
    errorLine_->setTextFormat(Qt::PlainText);
    errorLine_->setStyleSheet(QString("color: %1;").arg(Palette::warning().name()));
    errorLine_->hide();
    form_->addWidget(errorLine_);
    start_ = buildStart();
    form_->addWidget(start_);
    // The stretch closes the column. The error line is item 0 and the start page item 1, so
    // showPage() can insert its pane at index 2, ahead of the stretch.
    form_->addStretch(1);
    scroll_->setWidget(content);
    outer->addWidget(scroll_, 1);

    // The toolbar: progress at the leading end, the actions at the trailing one.
    auto* bar = new QHBoxLayout;
    progress_ = new QProgressBar;
    progress_->setObjectName("import-progress");
    // A range from 0 to 0 makes Qt draw a bar that moves without showing a percentage, as none of
    // the tasks here reports its progress.
    progress_->setRange(0, 0);
    progress_->setMaximumWidth(120);
    progress_->hide();
    progressText_ = new QLabel;
    progressText_->hide();
    bar->addWidget(progress_);
    bar->addWidget(progressText_);
    bar->addStretch(1);
    cancel_ = new QPushButton(uiText("Cancel", "Annuler"));
    cancel_->setObjectName("cancel-import");
    // In a dialog, Return in a text field would press an auto-default button. Cancel and Import
    // opt out, and importing from the keyboard takes Ctrl+Return.
    cancel_->setAutoDefault(false);
    import_ = new QPushButton(uiText("Import", "Importer"));
    import_->setObjectName("commit-import");
    import_->setAutoDefault(false);
    done_ = new QPushButton(uiText("Done", "Terminer"));
    done_->setObjectName("done-import");
    bar->addWidget(cancel_);
    bar->addWidget(import_);
    bar->addWidget(done_);
    outer->addLayout(bar);
    // The guard gets the test for notes that would be lost and the way out. Cancel leaves through
    // it; Done calls dismiss_ directly, as it is visible only once written_ is set, when
    // hasUnsavedNotes() returns false anyway.
    guard_ = new DiscardGuard(*this, [this] { return hasUnsavedNotes(); }, [this] { dismiss_(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { guard_->leave(); });
    connect(import_, &QPushButton::clicked, this, [this] { commit(); });
    connect(done_, &QPushButton::clicked, this, [this] { dismiss_(); });
    // Qt tells the main Return key from the Enter key of the number pad, so each needs its own
    // shortcut.
    for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        // Active only while the focus is in this widget or one of its children, so the keys keep
        // their meaning elsewhere in the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // The shortcut obeys the state of the button, because commit() does not itself test
            // whether the button is enabled.
            if (import_->isVisible() && import_->isEnabled()) commit();
        });
    }
    showPage();
}

// Removes what the current package unpacked. A read still running cleans up after itself when it
// finds the widget gone.
CSVImportView::~CSVImportView() { dropPackage(); }

// A configured site replaces the default only if it is a valid https address with a host. Its path
// is overwritten in either case, so the setting chooses the site but not the page.
QUrl CSVImportView::sharedDecksURL() {
    QUrl site(QStringLiteral("https://ankiweb.net"));
    if (std::optional<std::string> configured = Settings::shared().string("sharedDecksSite")) {
        QUrl chosen(qs(*configured));
        // Only a secure address: the page is where packages are downloaded from.
        if (chosen.isValid() && chosen.scheme() == "https" && !chosen.host().isEmpty()) site = chosen;
    }
    site.setPath(QStringLiteral("/shared/decks"));
    return site;
}

// The filters only narrow what the dialog lists. open() picks the reader by the file's extension,
// whichever filter was active.
QStringList CSVImportView::fileTypes() {
    return {uiText("Cards", "Cartes") + " (*.pdf *.csv *.tsv *.txt *.md *.markdown *.apkg *.colpkg)",
            "PDF (*.pdf)",
            uiText("Comma-separated text", "Texte séparé par des virgules") + " (*.csv)",
            uiText("Tab-separated text", "Texte séparé par des tabulations") + " (*.tsv *.tab)",
            uiText("Plain text", "Texte brut") + " (*.txt)",
            uiText("Any text", "Tout texte") + " (*)",
            uiText("Anki packages", "Paquets Anki") + " (*.colpkg *.apkg)"};
}

// The deck the sheet was opened for, with the starter deck counted as none, so that callers move
// on to their next choice of name.
std::optional<std::string> CSVImportView::sheetDeck() const {
    if (!deck_ || StarterDeck::isStarterDeck(*deck_)) return std::nullopt;
    return deck_;
}

// written_ is tested together with session_ because the session outlives the import: the report
// still reads its file name and plan.
CSVImportView::Page CSVImportView::page() const {
    if (written_ && session_) return Page::report;
    if (session_) return Page::options;
    return Page::start;
}

// Covers three kinds of work that can overlap: a read, import or undo named in busyWith_, a draft
// on its way, and a plan being made.
bool CSVImportView::busy() const {
    return !busyWith_.isEmpty() || generating_ || (session_ && session_->planning());
}

// Without a text the line is emptied and hidden, so passing std::nullopt is how a success clears
// an earlier failure.
void CSVImportView::setError(std::optional<std::string> text) {
    error_ = std::move(text);
    errorLine_->setText(error_ ? qs(*error_) : QString());
    errorLine_->setVisible(error_.has_value());
    emit stateChanged();
}

// An empty string means idle. The text does two jobs: it is shown beside the progress bar, and
// while it is not empty refreshControls() disables the actions.
void CSVImportView::setBusy(QString what) {
    busyWith_ = std::move(what);
    refreshControls();
    emit stateChanged();
}

void CSVImportView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sheet's window is named after it, as the other sheets' are.
    if (window() != this) window()->setWindowTitle(uiText("Add cards", "Ajouter des cartes"));
    // A widget can be shown more than once. Without this flag the initial file would be read again
    // each time, replacing the session the learner was working on.
    if (opened_) return;
    opened_ = true;
    // The name is filled in before open() is called, because open() captures the content of this
    // field for its reader. A name already there is kept.
    if (deckName_->text().isEmpty())
        if (std::optional<std::string> deck = sheetDeck()) deckName_->setText(qs(*deck));
    if (initialFile_) open(*initialFile_);
}

// --- The sources ------------------------------------------------------------------

void CSVImportView::dropPackage() {
    // Removes the unpacked files of the current package, if there is one. The reset makes a second
    // call do nothing, so callers need not check first.
    if (!package_) return;
    package_->cleanup();
    package_.reset();
}

// Chooses a reader by extension and starts it. The closure captures values and a snapshot, not the
// widget, because it runs on a pool thread and may outlast the widget. The former package is
// dropped at once, even if the new file then fails to read.
void CSVImportView::open(const std::filesystem::path& file) {
    const Store* current = model_.store();
    if (!current) return;
    dropPackage();
    // The snapshot is taken on the pool: with readers holding the twin, taking copies the collection.
    Reader reader = [file, collection = model_.snapshot(), deck = sheetDeck(),
                     typedDeck = trimmedText(deckName_->text())]() -> Opened {
        const std::shared_ptr<const Store> store = collection.take();
        Opened opened;
        const std::string extension = lowerExtension(file);
        const std::string name = file.filename().string();
        // An Anki package is unpacked first, then its cards are matched to media the collection
        // already has, and only then is the session prepared.
        if (extension == "apkg" || extension == "colpkg") {
            AnkiDeckImport::LoadedPackage package = AnkiDeckImport::read(file, deck);
            // The unpacked files are known only to this scope for now. If a step fails they are
            // removed here, and the exception goes on to read(), which shows its message.
            try {
                package.csv = AnkiDeckImport::reusingMedia(package.csv, package.mediaDir, store->userMediaDir());
                opened.prepared = CSVImportSession::prepare(package.csv, store, deck);
            } catch (...) {
                package.cleanup();
                throw;
            }
            // The package travels with the result, so read() decides whether the widget takes it
            // over or it is cleaned up.
            opened.package = std::move(package);
        } else if (extension == "pdf") {
            // Outside the try below on purpose: a PDF whose text cannot be read is an error to
            // show, while a PDF without recognisable cards goes on to be drafted.
            NotesDeckImport::PDFText pdf = NotesDeckImport::readPDFText(file, deck);
            try {
                CSVFile notes = NotesDeckImport::csvFile(pdf.text, name, pdf.deckName);
                // Up to three rows count as no cards found: 3 rows leave prepared empty and the
                // text is drafted, 4 rows make a session.
                if (notes.rows(CSVFile::Separator::tab).size() > 3)
                    opened.prepared = CSVImportSession::prepare(std::move(notes), store, pdf.deckName);
            } catch (const std::exception&) {
                // No cards in it: the tutor service drafts them instead.
            }
            if (!opened.prepared) {
                // The name typed in the form comes before the one taken from the PDF. If it is
                // blank or cannot be cleaned into a name, the PDF's is used.
                std::optional<std::string> fallback = Authoring::cleanedDeckName(typedDeck);
                opened.draft = Opened::Draft{std::move(pdf.text), name, fallback ? fallback : pdf.deckName};
            }
        } else if (extension == "md" || extension == "markdown") {
            // Without a deck from the sheet, the file's own name is used after cleaning, so
            // "Cardiology.md" suggests the deck "Cardiology".
            CSVFile markdown = CSVFile::read(file);
            std::optional<std::string> chosen = deck ? deck : Authoring::cleanedDeckName(file.stem().string());
            opened.prepared = CSVImportSession::prepare(NotesDeckImport::csvFile(markdown, chosen), store,
                                                        chosen);
        } else {
            // Every other extension ends up here, and so does a file without one.
            CSVFile csv = CSVFile::read(file);
            CSVImportSession::Prepared prepared = CSVImportSession::prepare(csv, store, deck);
            // A width of one or less means that no separator split the lines into columns, so the
            // same content is tried as notes. If that works, its result replaces the first one.
            if (prepared.plan.width <= 1) {
                try {
                    prepared = CSVImportSession::prepare(NotesDeckImport::csvFile(csv, deck), store, deck);
                } catch (const std::exception&) {
                    // The notes reader found nothing to make: the file stays as read.
                }
            }
            opened.prepared = std::move(prepared);
        }
        return opened;
    };
    // The task is not awaited. read() runs on by itself and reports through the widget's state.
    read(std::move(reader));
}

// Reads the notes as they stand, with the closure taking a copy of the text so that later typing
// does not affect it. Like open(), it first drops the files of an earlier package.
void CSVImportView::previewPastedNotes() {
    if (!model_.store()) return;
    dropPackage();
    std::string deckName;
    // The deck is the typed name if it cleans into a usable one, else the sheet's deck, else the
    // general name for notes.
    if (std::optional<std::string> cleaned = Authoring::cleanedDeckName(deckName_->text().toStdString()))
        deckName = *cleaned;
    else if (std::optional<std::string> deck = sheetDeck())
        deckName = *deck;
    else
        deckName = notesDeckFallback();
    Reader reader = [notes = notes_->toPlainText().toStdString(), deckName, collection = model_.snapshot()]() -> Opened {
        const std::shared_ptr<const Store> store = collection.take();
        Opened opened;
        std::optional<CSVFile> file;
        // Only the parsing is guarded. A failure in prepare() further down is passed on and ends
        // as an error message.
        try {
            file = NotesDeckImport::csvFile(notes, deckName, deckName);
        } catch (const std::exception&) {
            // Not an error for the learner: read() sees this flag and turns to generateWithAI().
            opened.notesUnreadable = true;
            return opened;
        }
        opened.prepared = CSVImportSession::prepare(std::move(*file), store, deckName);
        return opened;
    };
    read(std::move(reader));
}

// Runs a reader on the pool and applies its result on the main thread. The generation number lets
// the latest read win. If read 1 is still running when read 2 starts, the counter stands at 2, so
// the result of 1 is discarded, and the busy text is left alone because it now belongs to read 2.
QCoro::Task<void> CSVImportView::read(Reader reader) {
    const uint64_t generation = ++readGeneration_;
    setBusy(uiText("Reading…", "Lecture…"));
    // The widget can be destroyed while the pool works, so members may be used after the wait only
    // once this pointer has been checked.
    QPointer<CSVImportView> self(this);
    std::optional<Opened> opened;
    std::string failure;
    // The message is stored and not shown here, because the widget must first be known to exist
    // and to be still waiting for this read.
    try {
        opened.emplace(co_await runOnPool(*QThreadPool::globalInstance(), std::move(reader)));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self || generation != self->readGeneration_) {
        // Nobody shows this result any more: what it unpacked goes.
        if (opened && opened->package) opened->package->cleanup();
        co_return;
    }
    setBusy({});
    // No value means that the reader threw. Only the message appears; a session opened earlier
    // stays as it was.
    if (!opened) {
        setError(failure);
        co_return;
    }
    if (opened->notesUnreadable) {
        generateWithAI();
        co_return;
    }
    // From here the widget owns the unpacked files, which commit() needs for the media. They go
    // when the source changes, after a successful import, or with the widget.
    if (opened->package) package_ = std::move(opened->package);
    if (opened->prepared) takeSession(std::move(*opened->prepared));
    setError(std::nullopt);
    if (opened->draft) generateFromText(opened->draft->text, opened->draft->sourceName, opened->draft->fallbackDeck);
}

// Makes the result the current session, starts its first plan and moves to the options page.
// Whatever belonged to the session before is reset here.
void CSVImportView::takeSession(CSVImportSession::Prepared prepared) {
    // Deleted later and not at once, because a signal of the old session may still be on its way
    // through a handler.
    if (session_) session_->deleteLater();
    session_ = new CSVImportSession(std::move(prepared), this);
    session_->planOn(QThreadPool::globalInstance());
    // These three signals change what the options page displays, so each asks for a rebuild.
    // redrawSoon() merges them when they arrive together.
    for (auto signal : {&CSVImportSession::planChanged, &CSVImportSession::settingsChanged,
                        &CSVImportSession::storeChanged})
        connect(session_, signal, this, &CSVImportView::redrawSoon);
    // The start or end of planning alone touches only the buttons and the progress text. The page
    // is not rebuilt, so its controls stay in place.
    connect(session_, &CSVImportSession::planningChanged, this, [this] {
        refreshControls();
        emit stateChanged();
    });
    // Lines kept for a retry come from the previous plan. Left here, the next press on Import
    // would write the old cards.
    attempt_.reset();
    // Import stays disabled until the first plan of this session has something to add or update.
    importable_ = false;
    showPage();
    emit stateChanged();
}

// Drafts from the notes or, if they are blank, from the deck name taken as a topic. With neither
// there is nothing to send and it returns.
void CSVImportView::generateWithAI() {
    std::string source = trimmedText(notes_->toPlainText());
    if (source.empty()) source = trimmedText(deckName_->text());
    if (source.empty()) return;
    std::string sourceName;
    std::optional<std::string> fallback;
    // The typed name, else the sheet's deck, serves both as the label of the source and as the
    // deck. With neither, the fallback stays empty and runGeneration() uses the name from the
    // reply.
    if (std::optional<std::string> cleaned = Authoring::cleanedDeckName(deckName_->text().toStdString())) {
        sourceName = *cleaned;
        fallback = cleaned;
    } else if (std::optional<std::string> deck = sheetDeck()) {
        sourceName = *deck;
        fallback = deck;
    } else {
        sourceName = inCurrent("AI generated", "Généré par l’IA");
    }
    generateFromText(std::move(source), std::move(sourceName), std::move(fallback));
}

void CSVImportView::generateFromText(std::string text, std::string sourceName,
                                     std::optional<std::string> fallbackDeck) {
    // Only one draft runs at a time: generating_ is set before the request starts and cleared when
    // runGeneration() ends.
    if (!model_.store() || generating_) return;
    generating_ = true;
    setError(std::nullopt);
    refreshControls();
    // The store is passed as a shared pointer, so it stays alive for the work on the pool even if
    // the model moves on to another one.
    runGeneration(std::move(text), std::move(sourceName), std::move(fallbackDeck), model_.sharedStore());
}

// Asks for a draft and turns the reply into a session. A text of more than 1200 characters asks
// for 18 cards and a shorter one for 12, so exactly 1200 still gives 12. The widget may vanish at
// either wait, and each is followed by a check of self.
QCoro::Task<void> CSVImportView::runGeneration(std::string text, std::string sourceName,
                                               std::optional<std::string> fallbackDeck,
                                               std::shared_ptr<const Store> store) {
    QPointer<CSVImportView> self(this);
    // Characters as the learner sees them, not bytes.
    const int count = qs(text).toUcs4().size() > 1200 ? 18 : 12;
    const std::string language = inEnglish() ? "en" : "fr";
    std::optional<VeruduvaClient::GeneratedDeck> reply;
    std::string failure;
    try {
        reply.emplace(co_await generate_(text, fallbackDeck, count, language));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return;
    if (reply) {
        // A deck chosen beforehand wins. Otherwise the name in the reply is used if it can be
        // cleaned, and the general name for notes is the last resort.
        std::string deck = fallbackDeck ? *fallbackDeck
                                        : Authoring::cleanedDeckName(reply->deck).value_or(notesDeckFallback());
        // Read again now, because the learner may have typed a name while the draft was on its
        // way; such a name is kept.
        if (trimmedText(deckName_->text()).empty()) deckName_->setText(qs(deck));
        NotesDeckImport::GeneratedDeck generated;
        generated.name = reply->deck;
        for (const auto& card : reply->cards)
            generated.cards.emplace_back(card.front, card.back);
        try {
            auto [file, chosen] = NotesDeckImport::csvFile(generated, sourceName, deck);
            // The lambda is mutable so that its captured file and store can be moved into
            // prepare() instead of being copied.
            auto prepare = [file = std::move(file), chosen = chosen, store = std::move(store)]() mutable {
                return CSVImportSession::prepare(std::move(file), std::move(store), chosen);
            };
            CSVImportSession::Prepared prepared =
                co_await runOnPool(*QThreadPool::globalInstance(), std::move(prepare));
            if (!self) co_return;
            // An earlier package must go before this session takes over, or commit() would attach
            // that package's media to the drafted cards.
            dropPackage();
            takeSession(std::move(prepared));
            setError(std::nullopt);
        } catch (const std::exception& error) {
            // An exception from the pool also arrives after a wait, so the widget is checked here
            // as well before it is touched.
            if (!self) co_return;
            setError(std::string(error.what()));
        }
    } else {
        setError(failure);
    }
    // Reached after success and after failure alike; otherwise the form would stay locked in its
    // drafting state.
    generating_ = false;
    refreshControls();
    emit stateChanged();
}

// Replaces the notes altogether. A clipboard without text leaves them untouched.
void CSVImportView::pasteFromClipboard() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) notes_->setPlainText(text);
}

// --- Writing and taking back ------------------------------------------------------

QCoro::Task<void> CSVImportView::commit() {
    // written_ stops a session from being imported twice, and busyWith_ stops a second press while
    // a read or an import runs. A plan still being made is no reason to refuse, as it is waited
    // for below.
    if (!session_ || !model_.store() || written_ || !busyWith_.isEmpty()) co_return;
    QPointer<CSVImportView> self(this);
    setBusy(uiText("Importing…", "Import…"));
    // An attempt is left over only from a failure whose lines had already been appended. It skips
    // planning and writing, so the retry sends exactly the same records.
    std::optional<Attempt> attempt = attempt_;
    if (!attempt) {
        // The plan is made again against the collection as it is now.
        session_->refresh(model_.sharedStore());
        // The plan is tested again after every signal, since planningChanged also announces a
        // start. self comes first in the condition because session_ belongs to the widget and goes
        // with it.
        while (self && self->session_->planning()) {
            QCoro::Task<> planning = nextEmission(session_, &CSVImportSession::planningChanged);
            co_await std::move(planning);
        }
        if (!self) co_return;
        // The fresh plan can turn out empty although the button was enabled, for example when the
        // rows have meanwhile come into the collection. The form then becomes idle again and
        // nothing is written.
        if (session_->plan().adding().empty() && session_->plan().updating().empty()) {
            setBusy({});
            co_return;
        }
        std::optional<std::filesystem::path> media;
        if (package_) media = package_->mediaDir;
        // Holds the plan and the store through shared pointers and the rest by value, so the pool
        // thread uses neither the session nor the widget.
        auto write = [planned = session_->sharedPlan(), shared = session_->sharedStore(), media, walkNew = walkNew_,
                      device = "import " + session_->file().name]() mutable {
            const Store& store = *shared;
            // A copy, since the shared plan is read-only and attaching the media yields a changed
            // plan.
            CSVImport::Plan plan = *planned;
            if (media) plan = AnkiDeckImport::attachMedia(std::move(plan), *media, store.userMediaDir());
            Attempt made{CSVImport::write(plan, store, nowSeconds(), device), {}};
            // Copied and not moved: written keeps its own records for the report and for undo(),
            // while lines may still grow by the walk settings.
            std::vector<ContentRecord> lines = made.written.records;
            // An import that only updates cards leaves the walk settings of the decks alone.
            if (walkNew && !plan.adding().empty()) {
                std::vector<ContentRecord> walk = walkNewLines(plan, store);
                // The new lines were stamped with the current time. They are ordered after the
                // latest content timestamp in the store, which covers a clock that lags behind the
                // collection.
                ContentStore::orderAfter(walk, store.latestContentTs);
                for (ContentRecord& line : walk)
                    lines.push_back(std::move(line));
            }
            // Shared and constant, so keeping the attempt for a retry copies a pointer and not
            // every line.
            made.lines = std::make_shared<const std::vector<ContentRecord>>(std::move(lines));
            return made;
        };
        attempt.emplace(co_await runOnPool(*QThreadPool::globalInstance(), std::move(write)));
        if (!self) co_return;
    }
    try {
        // The lines are kept for a retry only when they may have reached the log.
        co_await model_.appendContentInBackground(attempt->lines);
    } catch (const AppModel::ContentWriteFailure& failure) {
        if (!self) co_return;
        // Lines already in the log are written once: the retry sends the same ones.
        if (failure.appended) attempt_ = attempt;
        setError(inCurrent("Couldn't import: ", "Impossible d’importer\u00a0: ") + std::string(failure.what()));
        setBusy({});
        co_return;
    }
    if (!self) co_return;
    // Only now are the unpacked files no longer needed. After a failure they stay, because a new
    // attempt without kept lines has to attach the media again.
    dropPackage();
    // Setting written_ is what makes page() answer with the report, so it comes before showPage().
    written_ = std::move(attempt->written);
    // The lines of a large import are many: they are freed off the main thread.
    releaseOnPool(*QThreadPool::globalInstance(), std::move(attempt->lines));
    // After a retry both attempts point to the same lines, and the memory is freed only when the
    // last holder lets go. Both are therefore handed to the pool.
    if (attempt_) releaseOnPool(*QThreadPool::globalInstance(), std::move(attempt_->lines));
    attempt_.reset();
    setError(std::nullopt);
    setBusy({});
    showPage();
    // Called last, when the form is idle and the report is in place.
    if (onImported_) onImported_();
}

// Takes the import back by appending further lines computed from written_, not by removing the
// ones already written. undone_ blocks a second run. After a failure it is still false, so the
// learner can try again.
QCoro::Task<void> CSVImportView::undo() {
    if (!written_ || undone_ || !busyWith_.isEmpty()) co_return;
    QPointer<CSVImportView> self(this);
    setBusy(uiText("Undoing…", "Annulation…"));
    std::vector<ContentRecord> lines;
    try {
        // A field edited since the import keeps that edit.
        lines = CSVImport::undo(*written_, nowSeconds(), model_.storeAsOnDisk());
    } catch (const std::exception& failure) {
        setError(inCurrent("Couldn't undo: ", "Impossible d’annuler\u00a0: ") + std::string(failure.what()));
        setBusy({});
        co_return;
    }
    // The lines exist but are not written yet. A failure from here on comes from the log and is
    // reported in the same words as one from computing them.
    try {
        co_await model_.appendContentInBackground(std::move(lines));
    } catch (const AppModel::ContentWriteFailure& failure) {
        if (!self) co_return;
        setError(inCurrent("Couldn't undo: ", "Impossible d’annuler\u00a0: ") + std::string(failure.what()));
        setBusy({});
        co_return;
    }
    if (!self) co_return;
    // Set before showPage(), because buildReport() chooses between its two forms by this flag.
    undone_ = true;
    setError(std::nullopt);
    setBusy({});
    showPage();
    // The same callback as after the import, since the collection has changed once more.
    if (onImported_) onImported_();
}

// Only the notes count as work that could be lost, not a deck name typed alone. After the import
// they are in the collection's hands and leaving needs no question.
bool CSVImportView::hasUnsavedNotes() const {
    return !written_ && notes_ && !notes_->toPlainText().trimmed().isEmpty();
}

// Asks before undoing, and says how many of the imported cards were edited since. The box opens
// without blocking and deletes itself when closed; undo() starts from its button.
void CSVImportView::confirmUndo() {
    auto* box = new QMessageBox(this);
    box->setObjectName("undo-confirmation");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(uiText("Undo this import?", "Annuler cet import\u00a0?"));
    box->setText(uiText("Undo this import?", "Annuler cet import\u00a0?"));
    int64_t edited = 0;
    try {
        // If there is no import or no store, or the collection cannot be read, the count stays 0
        // and the question is asked all the same.
        if (const Store* now = written_ ? model_.storeAsOnDisk() : nullptr) edited = CSVImport::editedSince(*written_, *now);
    } catch (const std::exception&) {
        // Unreadable now: the undo itself says why.
    }
    box->setInformativeText(qs(ImportTexts::undoMessage(written_, edited)));
    QPushButton* act = box->addButton(uiText("Undo import", "Annuler l’import"), QMessageBox::DestructiveRole);
    act->setObjectName("confirm-undo");
    QPushButton* keep = box->addButton(QMessageBox::Cancel);
    keep->setText(uiText("Cancel", "Annuler"));
    // Return and Escape both keep the import; undoing takes a deliberate choice of the other
    // button.
    box->setDefaultButton(keep);
    connect(act, &QPushButton::clicked, this, [this] { undo(); });
    box->open();
}

// --- Drawing ----------------------------------------------------------------------

QWidget* CSVImportView::buildStart() {
    // Built once by the constructor and afterwards only hidden or shown, unlike the other two
    // pages. That is why typed notes and a deck name are still there when the learner returns from
    // the options.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    Section file = section(uiText("From a file", "Depuis un fichier"),
                           uiText("A course PDF (.pdf), an Anki deck package (.apkg), or a CSV/TSV/text file. Nothing "
                                 "is added until you preview the cards.",
                                 "Un cours en PDF (.pdf), un paquet Anki (.apkg) ou un fichier CSV/TSV/texte. Rien "
                                 "n’est ajouté avant l’aperçu des cartes."));
    chooseFile_ = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon),
                                  uiText("Choose a PDF, Anki (.apkg) or CSV file…",
                                        "Choisir un PDF, paquet Anki (.apkg) ou CSV…"));
    chooseFile_->setObjectName("choose-import-file");
    chooseFile_->setAutoDefault(false);
    // Each press makes a new dialog that deletes itself on closing. It opens without blocking, and
    // the chosen file arrives later through fileSelected.
    connect(chooseFile_, &QPushButton::clicked, this, [this] {
        auto* panel = new QFileDialog(this, uiText("Add cards", "Ajouter des cartes"));
        panel->setObjectName("import-open-panel");
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setFileMode(QFileDialog::ExistingFile);
        panel->setNameFilters(fileTypes());
        connect(panel, &QFileDialog::fileSelected, this,
                [this](const QString& chosen) { open(std::filesystem::path(chosen.toStdString())); });
        panel->open();
    });
    file.rows->addWidget(chooseFile_);
    layout->addWidget(file.widget);

    Section topic = section(
        uiText("Create from a topic or paste notes", "Créer depuis un sujet ou coller des notes"),
        uiText("'Generate with AI' sends your topic or notes to Veruduva and OpenAI to draft voice-ready flashcards. "
              "'Read as written' locally splits 'Term: Definition' lines, Q: / A: pairs, Markdown tables, or "
              "{{c1::…}} clozes.",
              "« Générer avec l’IA » envoie ton sujet ou tes notes à Veruduva et OpenAI pour rédiger des flashcards "
              "prêtes pour la marche. « Lire tel quel » découpe localement tes lignes « Terme : Définition », Q: / "
              "R:, tableaux Markdown ou textes à trous {{c1::…}}."));
    deckName_ = new QLineEdit;
    deckName_->setObjectName("import-deck-name");
    deckName_->setPlaceholderText(
        uiText("Deck name or topic (e.g. Pharmacology)", "Nom du paquet ou sujet (ex. Pharmacologie)"));
    topic.rows->addWidget(deckName_);

    // The examples sit in a scroll area without bars so that their combined width does not set the
    // minimum width of the whole form.
    auto* examples = new QScrollArea;
    examples->setFrameShape(QFrame::NoFrame);
    examples->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    examples->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    examples->setWidgetResizable(true);
    auto* exampleRow = new QWidget;
    auto* exampleLayout = new QHBoxLayout(exampleRow);
    exampleLayout->setContentsMargins(0, 2, 0, 2);
    exampleLayout->setSpacing(8);
    const std::vector<std::pair<const char*, const char*>> topics = {
        {"USMLE Pharmacology", "PASS/LAS Pharmacologie"},
        {"Constitutional Law", "Droit des obligations"},
        {"Cellular Respiration", "Biologie cellulaire"},
        {"AP World History", "Histoire contemporaine"}};
    for (const auto& [english, french] : topics) {
        auto* button = new QPushButton(uiText(english, french));
        button->setObjectName("example-topic");
        button->setAutoDefault(false);
        // An example always becomes the deck name, but goes into the notes only when they are
        // blank, so text the learner has entered is not overwritten.
        connect(button, &QPushButton::clicked, this, [this, text = uiText(english, french)] {
            deckName_->setText(text);
            if (notes_->toPlainText().trimmed().isEmpty()) notes_->setPlainText(text);
        });
        exampleLayout->addWidget(button);
    }
    exampleLayout->addStretch(1);
    examples->setWidget(exampleRow);
    examples->setFixedHeight(exampleRow->sizeHint().height() + 4);
    topic.rows->addWidget(examples);

    // A grid lets the editor and its placeholder share cell 0, 0, which lays the label over the
    // editor.
    auto* editorHolder = new QWidget;
    auto* editorLayout = new QGridLayout(editorHolder);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    notes_ = new QPlainTextEdit;
    notes_->setObjectName("import-notes-editor");
    notes_->setMinimumHeight(140);
    // Tab goes on to the buttons under the notes; a pasted tab stays in them.
    notes_->setTabChangesFocus(true);
    editorLayout->addWidget(notes_, 0, 0);
    placeholder_ = new QLabel(uiText("Type a study topic (e.g. 'Cranial nerves and their functions'), paste raw "
                                    "lecture notes, or 'Term: Definition' / Q: / A: lines…",
                                    "Tape un sujet d’examen (ex. « Nerfs crâniens et leurs fonctions »), colle un "
                                    "cours brut, ou des lignes « Terme : Définition » / Q: / R:…"));
    placeholder_->setObjectName("import-notes-placeholder");
    placeholder_->setWordWrap(true);
    // Without this the label would catch the click meant to put the cursor in the editor beneath
    // it.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setContentsMargins(5, 8, 5, 0);
    QPalette faint = placeholder_->palette();
    faint.setColor(QPalette::WindowText, faint.color(QPalette::PlaceholderText));
    placeholder_->setPalette(faint);
    // Top-aligned only: a cell alignment across would shrink the wrapping label to its narrow preferred width.
    editorLayout->addWidget(placeholder_, 0, 0, Qt::AlignTop);
    topic.rows->addWidget(editorHolder);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    paste_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton), uiText("Paste", "Coller"));
    paste_->setObjectName("paste-notes");
    paste_->setAutoDefault(false);
    connect(paste_, &QPushButton::clicked, this, &CSVImportView::pasteFromClipboard);
    controls->addWidget(paste_);
    controls->addStretch(1);
    generatingBar_ = new QProgressBar;
    generatingBar_->setRange(0, 0);
    generatingBar_->setMaximumWidth(60);
    generatingBar_->setMaximumHeight(12);
    controls->addWidget(generatingBar_);
    readAsWritten_ = new QPushButton(uiText("Read as written", "Lire tel quel"));
    readAsWritten_->setObjectName("preview-pasted-notes");
    readAsWritten_->setAutoDefault(false);
    connect(readAsWritten_, &QPushButton::clicked, this, &CSVImportView::previewPastedNotes);
    controls->addWidget(readAsWritten_);
    // Created without a text, since refreshControls() switches it between the invitation and the
    // drafting state.
    generateButton_ = new QPushButton;
    generateButton_->setObjectName("generate-ai-cards");
    generateButton_->setAutoDefault(false);
    QFont prominent = generateButton_->font();
    prominent.setBold(true);
    generateButton_->setFont(prominent);
    connect(generateButton_, &QPushButton::clicked, this, &CSVImportView::generateWithAI);
    controls->addWidget(generateButton_);
    topic.rows->addLayout(controls);
    layout->addWidget(topic.widget);

    Section community = section(uiText("Community Anki decks", "Paquets communautaires Anki"),
                                uiText("Download any free shared deck (.apkg) from AnkiWeb, then choose it above (or "
                                      "share it straight to Veruduva).",
                                      "Télécharge n’importe quel paquet gratuit (.apkg) depuis AnkiWeb puis choisis-le "
                                      "ci-dessus (ou partage-le directement vers Veruduva)."));
    auto* link = new QPushButton(style()->standardIcon(QStyle::SP_DriveNetIcon),
                                 uiText("Browse shared decks on AnkiWeb…", "Parcourir les paquets partagés sur AnkiWeb…"));
    link->setObjectName("browse-ankiweb-decks");
    link->setFlat(true);
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet("QPushButton { color: palette(link); text-align: left; }");
    connect(link, &QPushButton::clicked, this, [this] { openLink_(sharedDecksURL()); });
    community.rows->addWidget(link);
    layout->addWidget(community.widget);

    // Both fields decide which buttons are available, so each edit updates them. The connections
    // are made last, and nothing changes the fields before the constructor has built the toolbar
    // that refreshControls() also uses.
    connect(deckName_, &QLineEdit::textChanged, this, &CSVImportView::refreshControls);
    connect(notes_, &QPlainTextEdit::textChanged, this, &CSVImportView::refreshControls);
    return page;
}

// Draws the session's settings and plan from scratch each time and needs a session to exist. Its
// controls hold no state of their own: they write into the session, whose signals lead to a new
// page. Initial values are set before the handlers are connected, so building the page changes
// nothing.
QWidget* CSVImportView::buildOptions() {
    CSVImportSession& session = *session_;
    const CSVImport::Settings& settings = session.settings();
    const CSVImport::Plan& plan = session.plan();
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    // The file.
    Section file = section(uiText("The file", "Le fichier"),
                           qs(ImportTexts::readingNote(session.plan(), session.file(), session.settings(),
                                                       session.hasMarkup())));
    auto* source = new QLabel;
    source->setObjectName("import-source");
    // Shortened in the middle to 420 pixels, which keeps the start and the extension of a long
    // name visible. The tooltip has the whole name.
    source->setText(fontMetrics().elidedText(qs(session.file().name), Qt::ElideMiddle, 420));
    source->setToolTip(qs(session.file().name));
    file.rows->addWidget(labelledRow("Source", source));
    auto* change = new QPushButton(uiText("Change file or edit notes…", "Changer de fichier ou modifier les notes…"));
    change->setObjectName("change-import-source");
    change->setAutoDefault(false);
    // Goes back to the start page by giving up the session and all that hangs on it: the unpacked
    // files and any lines kept for a retry. The notes and the deck name stay as typed.
    connect(change, &QPushButton::clicked, this, [this] {
        dropPackage();
        if (session_) session_->deleteLater();
        session_ = nullptr;
        attempt_.reset();
        showPage();
        emit stateChanged();
    });
    file.rows->addWidget(change);
    auto* separator = new QComboBox;
    scrollPastUnlessFocused(separator);
    separator->setObjectName("separator-picker");
    for (CSVFile::Separator each : CSVFile::allSeparators()) {
        separator->addItem(qs(CSVFile::label(each)), static_cast<int>(each));
        // The entry has just been appended, so count() - 1 is its index.
        if (each == settings.separator) separator->setCurrentIndex(separator->count() - 1);
    }
    // activated is emitted for a choice by the user and not for setCurrentIndex(), so rebuilding
    // the page cannot trigger another change of settings.
    connect(separator, &QComboBox::activated, this, [this, separator](int index) {
        session_->binding(&CSVImport::Settings::separator)
            .set(static_cast<CSVFile::Separator>(separator->itemData(index).toInt()));
    });
    file.rows->addWidget(labelledRow(uiText("Separated by", "Séparateur"), separator));
    // One helper serves every yes-or-no setting: the pointer to member says which field of the
    // settings the box writes.
    auto toggle = [this](const QString& text, const char* name, bool value, bool CSVImport::Settings::*member) {
        auto* box = new QCheckBox(text);
        box->setObjectName(name);
        box->setChecked(value);
        connect(box, &QCheckBox::toggled, this, [this, member](bool on) { session_->binding(member).set(on); });
        return box;
    };
    file.rows->addWidget(toggle(uiText("Fields are HTML", "Champs en HTML"), "html-toggle", settings.html,
                                &CSVImport::Settings::html));
    // Offered only when the file contains such marks; elsewhere the switch would have no effect to
    // show.
    if (session.hasMarkup())
        file.rows->addWidget(toggle(uiText("Read $…$ and *…* as italics", "Lire $…$ et *…* en italique"),
                                    "formatting-toggle", settings.formatting, &CSVImport::Settings::formatting));
    file.rows->addWidget(toggle(uiText("First line names the columns", "La première ligne nomme les colonnes"),
                                "first-row-toggle", settings.firstRowNames, &CSVImport::Settings::firstRowNames));
    layout->addWidget(file.widget);

    // The cards.
    std::optional<std::string> columnsNote = ImportTexts::columnsNote(session.file());
    Section cards = section(uiText("The cards", "Les cartes"),
                            columnsNote ? std::optional<QString>(qs(*columnsNote)) : std::nullopt);
    auto* deck = new QComboBox;
    scrollPastUnlessFocused(deck);
    deck->setObjectName("deck-picker");
    // Editable, so the cards can go into a deck that does not exist yet. NoInsert keeps a typed
    // name from being added to the list of existing decks.
    deck->setEditable(true);
    deck->setInsertPolicy(QComboBox::NoInsert);
    // The row's width, not the longest deck name's: a long name in the collection pushed the whole pane past
    // the sheet's edge. The menu still shows every name whole.
    deck->setMinimumWidth(160);
    for (const std::string& name : session.store().deckNames())
        deck->addItem(qs(name));
    deck->setCurrentText(qs(settings.deck));
    // Serves both a pick from the list and the end of typing. A blank name is ignored, and the
    // session keeps the deck it had.
    auto setDeck = [this, deck] {
        const std::string chosen = trimmedText(deck->currentText());
        if (chosen.empty()) return;
        session_->binding(&CSVImport::Settings::deck).set(chosen);
    };
    connect(deck, &QComboBox::activated, this, setDeck);
    connect(deck->lineEdit(), &QLineEdit::editingFinished, this, setDeck);
    cards.rows->addWidget(labelledRow(uiText("Deck", "Paquet"), deck));
    auto* walk = new QCheckBox(uiText("Ask new cards on a walk", "Poser les nouvelles cartes en marchant"));
    walk->setObjectName("walk-toggle");
    walk->setChecked(walkNew_);
    // This choice is not one of the session's settings: it needs no new plan and is read only by
    // commit(). The member carries it over from one rebuild of the page to the next.
    connect(walk, &QCheckBox::toggled, this, [this](bool on) { walkNew_ = on; });
    cards.rows->addWidget(walk);
    const std::vector<Store::CreatableNotetype> types = session.store().creatableNotetypes();
    // With a single note type there is nothing to choose, so the row is left out.
    if (types.size() >= 2) {
        auto* type = new QComboBox;
        scrollPastUnlessFocused(type);
        type->setObjectName("type-picker");
        for (const auto& each : types) {
            type->addItem(qs(each.meta.name), QVariant::fromValue<qlonglong>(each.id));
            if (each.id == settings.notetypeID) type->setCurrentIndex(type->count() - 1);
        }
        connect(type, &QComboBox::activated, this, [this, type](int index) {
            session_->binding(&CSVImport::Settings::notetypeID).set(int64_t{type->itemData(index).toLongLong()});
        });
        cards.rows->addWidget(labelledRow("Type", type));
    }
    // At least one column is offered, even when the plan has a width of 0.
    const int64_t columns = std::max<int64_t>(plan.width, 1);
    for (const std::string& field : session.fields()) {
        auto* picker = new QComboBox;
        scrollPastUnlessFocused(picker);
        picker->setObjectName(qs("column-" + field));
        // The first entry carries -1 as its data, meaning that the field is filled from no column.
        picker->addItem(uiText("Nothing", "Rien"), -1);
        for (int64_t i = 0; i < columns; ++i)
            picker->addItem(qs(ImportTexts::columnLabel(static_cast<int>(i), plan)), static_cast<int>(i));
        const int chosen = session.column(field).get();
        // The data, not the index, names the column. With a width of 3 the entries hold -1, 0, 1
        // and 2, so column 1 is found at index 2. A column the file lacks, such as 5, gives -1
        // from findData(), and max() turns that into index 0, the empty choice.
        picker->setCurrentIndex(std::max(0, picker->findData(chosen)));
        connect(picker, &QComboBox::activated, this, [this, picker, field](int index) {
            session_->column(field).set(picker->itemData(index).toInt());
        });
        cards.rows->addWidget(labelledRow(qs(field), picker));
    }
    layout->addWidget(cards.widget);

    // Existing cards.
    Section existing = section(uiText("Already in your collection", "Déjà dans ta collection"),
                               qs(ImportTexts::existingNote(session.plan(), session.settings())));
    auto* handling = new QComboBox;
    scrollPastUnlessFocused(handling);
    handling->setObjectName("existing-picker");
    using Existing = CSVImport::Settings::Existing;
    // Pairs each value with its wording, so the picker stores the value itself and the order of
    // the entries can change freely.
    const std::vector<std::pair<Existing, QString>> choices = {
        {Existing::skip, uiText("Skip the row", "Ignorer la ligne")},
        {Existing::update, uiText("Update the card", "Mettre à jour la carte")},
        {Existing::add, uiText("Add it anyway", "L’ajouter quand même")}};
    for (const auto& [value, text] : choices) {
        handling->addItem(text, static_cast<int>(value));
        if (value == settings.existing) handling->setCurrentIndex(handling->count() - 1);
    }
    connect(handling, &QComboBox::activated, this, [this, handling](int index) {
        session_->binding(&CSVImport::Settings::existing).set(static_cast<Existing>(handling->itemData(index).toInt()));
    });
    existing.rows->addWidget(
        labelledRow(uiText("When a card already asks it", "Si une carte pose déjà la question"), handling));
    layout->addWidget(existing.widget);

    // What it will do.
    Section will = section(uiText("What it will do", "Ce qui va être fait"), std::nullopt);
    for (const std::string& sentence : ImportTexts::summary(plan, session.store())) {
        QLabel* line = wrappedLabel(qs(sentence));
        line->setObjectName("import-summary");
        will.rows->addWidget(line);
    }
    // At most the first three new cards are previewed; the summary above covers the rest.
    const std::vector<const CSVImport::Plan::Row*> adding = plan.adding();
    for (size_t i = 0; i < std::min<size_t>(3, adding.size()); ++i)
        will.rows->addWidget(new ImportedCardPreview(adding[i]->question, adding[i]->answer));
    layout->addWidget(will.widget);

    // Left out.
    std::vector<const CSVImport::Plan::Row*> leftOut = plan.problems();
    // Rows with problems come first, so they are the ones still visible when the list below is
    // cut.
    for (const auto* row : plan.alreadyThere())
        leftOut.push_back(row);
    if (!leftOut.empty()) {
        Section out = section(uiText("Left out", "Ignorées"), std::nullopt);
        for (size_t i = 0; i < std::min<size_t>(8, leftOut.size()); ++i) {
            auto* row = new QWidget;
            row->setObjectName("left-out-row");
            auto* stack = new QVBoxLayout(row);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(2);
            QLabel* why = wrappedLabel(qs(ImportTexts::leftOutLine(*leftOut[i])), nullptr, 0.85, true);
            stack->addWidget(why);
            stack->addWidget(wrappedLabel(firstLines(leftOut[i]->question, 2)));
            out.rows->addWidget(row);
        }
        // Eight rows are drawn in full and the others only counted: with 11 rows left out, the
        // line says "and 3 more".
        if (leftOut.size() > 8) {
            const std::string more = std::to_string(leftOut.size() - 8);
            QLabel* rest = wrappedLabel(qs(inCurrent("and ", "et ") + more + inCurrent(" more", " de plus")), nullptr, 1.0, true);
            rest->setObjectName("left-out-more");
            out.rows->addWidget(rest);
        }
        layout->addWidget(out.widget);
    }
    return page;
}

// Needs both written_ and session_, which page() guarantees before it answers with the report.
// undone_ decides between the result with its undo button and the short notice that the import was
// taken back.
QWidget* CSVImportView::buildReport() {
    const CSVImport::Written& written = *written_;
    const CSVImport::Plan& plan = session_->plan();
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!undone_) {
        Section result = section(qs(session_->file().name),
                                 uiText("New cards are introduced in the order of the file, by the deck's new "
                                       "cards/day. They reach your other device with the next sync.",
                                       "Les nouvelles cartes sont présentées dans l’ordre du fichier, selon la limite "
                                       "quotidienne du paquet. Elles arrivent sur ton autre appareil à la prochaine "
                                       "synchronisation."));
        const ImportTexts::ReportLines lines = ImportTexts::reportLines(written, plan);
        // Each of these lines is optional, so a kind of result that has nothing to say takes up no
        // row.
        if (lines.added) {
            QWidget* line = symbolLine(QStyle::SP_DialogApplyButton, qs(*lines.added), this);
            line->setObjectName("report-added");
            result.rows->addWidget(line);
        }
        if (lines.updated) {
            QWidget* line = symbolLine(QStyle::SP_FileDialogContentsView, qs(*lines.updated), this);
            line->setObjectName("report-updated");
            result.rows->addWidget(line);
        }
        if (lines.leftOut) {
            QLabel* line = wrappedLabel(qs(*lines.leftOut), nullptr, 1.0, true);
            line->setObjectName("report-left-out");
            result.rows->addWidget(line);
        }
        layout->addWidget(result.widget);
        Section back = section(QString(), uiText("Takes the added cards back out and puts back what the import "
                                                "changed. No review is ever deleted.",
                                                "Retire les cartes ajoutées et rétablit celles que l’import a "
                                                "modifiées. Aucune révision n’est jamais supprimée."));
        auto* undoButton = new QPushButton(uiText("Undo import", "Annuler l’import"));
        undoButton->setObjectName("undo-import");
        undoButton->setAutoDefault(false);
        undoButton->setStyleSheet(QString("color: %1;").arg(Palette::error().name()));
        connect(undoButton, &QPushButton::clicked, this, &CSVImportView::confirmUndo);
        back.rows->addWidget(undoButton);
        layout->addWidget(back.widget);
    } else {
        Section result = section(qs(session_->file().name), std::nullopt);
        QWidget* line = symbolLine(QStyle::SP_ArrowBack, uiText("Import undone", "Import annulé"), this);
        line->setObjectName("report-undone");
        result.rows->addWidget(line);
        QLabel* text = wrappedLabel(qs(ImportTexts::undoneText(written)), nullptr, 1.0, true);
        text->setObjectName("report-undone-text");
        result.rows->addWidget(text);
        layout->addWidget(result.widget);
    }
    return page;
}

// Asks for one rebuild on the next turn of the event loop. A single change can raise several of
// the session's signals, and while the flag is set the later ones are absorbed.
void CSVImportView::redrawSoon() {
    if (redrawPending_) return;
    redrawPending_ = true;
    // Not inside the handler of the control that changed: it is about to be replaced.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change that arrives during showPage() is not lost but
        // schedules another.
        redrawPending_ = false;
        showPage();
    });
}

// Puts the page that page() names on screen, rebuilding the options or the report from the current
// state. Call it after a change to session_, written_ or undone_.
void CSVImportView::showPage() {
    // Read before the old pane goes, since removing it shortens the content and can move the
    // scroll bar.
    const int scrolled = scroll_->verticalScrollBar()->value();
    const Page shown = page();
    start_->setVisible(shown == Page::start);
    if (pane_) {
        // Hidden at once so that the old and new panes are not seen together, but deleted later:
        // the call may come from a button inside this very pane, whose handler is still running.
        pane_->hide();
        pane_->deleteLater();
        pane_ = nullptr;
    }
    if (shown != Page::start) {
        pane_ = shown == Page::options ? buildOptions() : buildReport();
        // Index 2 lies behind the error line and the start page and ahead of the closing stretch.
        form_->insertWidget(2, pane_);
        pane_->show();
    }
    refreshControls();
    // Only the options page is rebuilt while in use, so only there is the former position put
    // back.
    if (shown == Page::options) scroll_->verticalScrollBar()->setValue(scrolled);
}

// Derives the state of every lasting control from the members, whatever happened before. It can be
// called at any time after construction, and must be called after a change to busyWith_,
// generating_, attempt_ or the fields of the form.
void CSVImportView::refreshControls() {
    const bool reading = !busyWith_.isEmpty();
    const bool notesBlank = notes_->toPlainText().trimmed().isEmpty();
    const bool nameBlank = deckName_->text().trimmed().isEmpty();
    chooseFile_->setEnabled(!generating_ && !reading);
    paste_->setEnabled(!generating_ && !reading);
    // Reading as written needs notes, so the button appears only with them. Drafting can also
    // start from the deck name alone, so its button is disabled only when both are blank.
    readAsWritten_->setVisible(!notesBlank);
    readAsWritten_->setEnabled(!generating_ && !reading);
    generateButton_->setText(generating_ ? uiText("Drafting…", "Rédaction…") : uiText("Generate with AI", "Générer avec l’IA"));
    generateButton_->setEnabled(!generating_ && !reading && !(notesBlank && nameBlank));
    generatingBar_->setVisible(generating_);
    // Tests the text untrimmed, unlike the buttons: a single space already hides the placeholder,
    // while the notes still count as blank.
    placeholder_->setVisible(notes_->toPlainText().isEmpty());

    const bool planning = session_ && session_->planning();
    cancel_->setVisible(!written_);
    import_->setVisible(!written_);
    // The press on Import that ends the typing of a deck name starts a replan: the button must stay enabled
    // through it so that the release still counts. The commit waits for that plan.
    if (!session_) importable_ = false;
    else if (!planning) importable_ = !session_->plan().adding().empty() || !session_->plan().updating().empty();
    // Lines kept from a failed import enable the button by themselves, so the retry is possible
    // whatever the plan now contains.
    import_->setEnabled(!reading && (importable_ || attempt_.has_value()));
    done_->setVisible(written_.has_value());
    // Done takes over Return only once the import is written. Before that, no button here is meant
    // to react to it.
    done_->setDefault(written_.has_value());
    done_->setEnabled(!reading);
    // The page is locked while a read, an import or an undo runs, but not during planning, so
    // settings can be changed while a plan is being made.
    if (pane_) pane_->setEnabled(!reading);

    // One text stands for all the work under way. The named task comes first, then planning, then
    // drafting, and the bar is hidden when none applies.
    QString what = busyWith_;
    if (what.isEmpty() && planning) what = uiText("Planning…", "Préparation…");
    if (what.isEmpty() && generating_) what = uiText("Drafting…", "Rédaction…");
    progress_->setVisible(!what.isEmpty());
    progressText_->setVisible(!what.isEmpty());
    progressText_->setText(what);
}

} // namespace vellorin
