/*
 * Builds and runs the page that puts a collection in place: from an Anki export, the starter deck,
 * a shared folder, or with no cards at all. An export takes two steps: prepare() stages it on a
 * pool thread into prepared_, then adopt() installs it or lets it replace the present collection;
 * the other choices go straight through start(). Handlers change busy_, error_ and prepared_, and
 * refresh() turns these into texts, visibility and enabled buttons, so a change shows after the
 * next refresh. busy_ keeps two operations from overlapping, and a successful one ends by awaiting
 * onReady_.
 */
#include "ui/import/WelcomeView.hpp"

#include "core/anki/CollectionSetup.hpp"
#include "core/anki/ImportFailure.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/log/SharedRoot.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/store/Store.hpp"
#include "live/client/PoolTask.hpp"
#include "ui/kit/Labels.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/kit/WindowContent.hpp"

#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <system_error>

namespace vellorin {

namespace {

namespace fs = std::filesystem;

// Widths are caps, not fixed sizes: the column shrinks with the window, and refresh() raises a
// button's cap when its label needs more than buttonWidth.
constexpr int columnWidth = 620;
constexpr int buttonWidth = 360;
constexpr int largeControlHeight = 36;

// Wall-clock seconds since the epoch with the fraction kept: a clock at 1500 ms gives 1.5. adopt()
// passes it to CollectionSetup::replace().
double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Formats for the teacher language at the moment of the call, so the result has to be made again
// after a language change; refresh() does that for the summary.
QString grouped(int64_t count) { return QString::fromStdString(TeacherLanguage::current().integer(count)); }

// The refusal of a start or an adoption while a collection is already there,
// in the teacher language of that moment.
ImportFailure collectionPresent() {
    return ImportFailure(ImportFailure::Kind::invalidCollectionMetadata,
                         inLanguage(TeacherLanguage::current(),
                                    "A collection is already present. It has been left untouched.",
                                    "Une collection est déjà présente. Elle n’a pas été modifiée."));
}

// Goes by the last extension of the name, whatever its case, and does not look inside the file:
// "Deck.COLPKG" passes, "deck.apkg.zip" does not. Contents are first examined when prepare()
// stages the file.
bool isPackage(const fs::path& file) {
    QString extension = QString::fromStdString(file.extension().string()).toLower();
    return extension == ".colpkg" || extension == ".apkg";
}

// The error_code overload reports a failed removal instead of throwing it. The destructor reaches
// this through removeStaged(), and an exception leaving a destructor would end the program.
void removeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}


// A button at most `width` wide, in the large control size; `prominent` is
// filled with the accent colour, `bordered` the platform's plain push button,
// otherwise borderless.
enum class Look { prominent, bordered, borderless };
// The button comes without a label; refresh() sets the text. With a null `themeIcon` no icon is
// set and `fallback` goes unused.
QPushButton* button(QWidget* parent, Look look, const char* themeIcon, QStyle::StandardPixmap fallback,
                    int width = buttonWidth) {
    auto* made = new QPushButton(parent);
    if (themeIcon) made->setIcon(QIcon::fromTheme(themeIcon, parent->style()->standardIcon(fallback)));
    // The cap is kept as a property because refresh() overwrites the maximum width and needs the
    // original to start from. With a cap of 360, a label needing 410 gives 410, and a later one
    // needing 300 goes back to 360.
    made->setProperty("widthCap", width);
    made->setMaximumWidth(width);
    // Return presses the focused button, as Space does: outside a dialog Qt leaves that to each button.
    made->setAutoDefault(true);
    switch (look) {
    case Look::prominent:
        made->setMinimumHeight(largeControlHeight);
        made->setStyleSheet("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                            " border: none; border-radius: 6px; padding: 6px 14px; font-weight: bold; }"
                            "QPushButton:disabled { background: palette(mid); }"
                            "QPushButton:focus { outline: 2px solid palette(text); }");
        break;
    case Look::bordered: made->setMinimumHeight(largeControlHeight); break;
    case Look::borderless: made->setFlat(true); break;
    }
    return made;
}

// The dashed outline over the view while a drag hovers over it; it takes no clicks.
class DropOutline : public QWidget {
public:
    // Starts hidden; setDropTargeted() shows it and sizes it to the view. Without a system
    // background the page stays visible beneath the dashes.
    explicit DropOutline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        constexpr double lineWidth = 3;
        // The pattern below is given in multiples of this width: 8 / 3 is about 2.67 widths, and
        // 2.67 times 3 is the 8 points wanted. Changing lineWidth therefore leaves the dash length
        // as it is.
        QPen pen(palette().color(QPalette::Highlight), lineWidth);
        // Qt counts dashes in line widths: 8 points on, 8 off.
        pen.setDashPattern({8 / lineWidth, 8 / lineWidth});
        painter.setPen(pen);
        // Drawn inside the rectangle that lies 12 points inside the view.
        const double inset = 12 + lineWidth / 2;
        // A stroke is centred on its path, so the inset is 12 + 1.5 = 13.5 and the 3-point line
        // covers 12 to 15 points from the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 16, 16);
    }
};

} // namespace

// The order of the body matters: build() reads shared_ to decide whether the shared-folder button
// exists, and refresh() needs the widgets build() makes. An `incoming` file is only kept here;
// showEvent() stages it.
WelcomeView::WelcomeView(Purpose purpose, std::optional<fs::path> incoming, OnReady onReady, QWidget* parent)
    : QWidget(parent), purpose_(purpose), incoming_(std::move(incoming)), onReady_(std::move(onReady)),
      language_(TeacherLanguage::current()) {
    setObjectName("welcome");
    setAcceptDrops(true);
    // The picker answers through `done`, with the chosen path or with nullopt on cancel, after
    // this function has returned: open() does not wait. `over` is parent of the dialog and context
    // of both connections, so once the view is gone no answer is delivered.
    picker_ = [](QWidget* over, std::function<void(std::optional<fs::path>)> done) {
        auto* dialog = new QFileDialog(over);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters({"Anki (*.colpkg *.apkg)", uiText("All files (*)", "Tous les fichiers (*)")});
        QObject::connect(dialog, &QFileDialog::fileSelected, over, [done](const QString& file) {
            done(fs::path(file.toStdString()));
        });
        QObject::connect(dialog, &QFileDialog::rejected, over, [done] { done(std::nullopt); });
        dialog->open();
    };
    if (purpose_ == Purpose::firstCollection) {
        // A lookup that throws counts as no shared collection: shared_ stays empty, the page
        // appears without that choice, and the other ways to start still work.
        try {
            shared_ = CollectionSetup::sharedCollection(currentRoot());
        } catch (const std::exception&) {
        }
    }
    build();
    // Redraws the page when the teacher language changes. The first refresh is called explicitly
    // below, because build() leaves nearly every label empty.
    languageWatch_.emplace(this, [this] { refresh(); });
    refresh();
}

// Deletes an export that was staged but not adopted. After a successful adoption prepared_ is
// already empty, so the installed collection is left alone.
WelcomeView::~WelcomeView() {
    removeStaged();
}

// Creates the widgets once, in the order they appear, and leaves texts and visibility to
// refresh(). The icon, the choices without Anki and the footnote are made for a first collection
// alone, and the shared block only if shared_ is set too. Code that touches these must check the
// purpose or the pointer first, as refresh() does.
void WelcomeView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // Only a frame for the page: focus and keys belong to what is in it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* page = new QWidget;
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(28, 24, 28, 24);
    auto* content = new QWidget(page);
    // The content has stretch 1 and the spacers 0, so it takes the available width first; past
    // columnWidth the spacers share the rest and keep it centred.
    content->setMaximumWidth(columnWidth);
    centring->addStretch();
    centring->addWidget(content, 1);
    centring->addStretch();
    scroll->setWidget(page);

    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(18);

    // The heading.
    auto* heading = new QWidget(content);
    auto* headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(8);
    if (purpose_ == Purpose::firstCollection) {
        icon_ = new QLabel(heading);
        QIcon walk = QIcon::fromTheme("preferences-desktop-accessibility",
                                      QIcon::fromTheme("media-playback-start",
                                                       style()->standardIcon(QStyle::SP_MediaPlay)));
        icon_->setPixmap(walk.pixmap(34, 34));
        headingLayout->addWidget(icon_);
    }
    title_ = wrappedLabel(heading, 1.9);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    headingLayout->addWidget(title_);
    subtitle_ = wrappedLabel(heading, 1.0, true);
    headingLayout->addWidget(subtitle_);
    column_->addWidget(heading);

    // The import section.
    importSection_ = new QWidget(content);
    auto* importLayout = new QVBoxLayout(importSection_);
    importLayout->setContentsMargins(0, 0, 0, 0);
    importLayout->setSpacing(8);
    importButton_ = button(importSection_, Look::prominent, "document-import", QStyle::SP_DialogOpenButton);
    importButton_->setObjectName("import-from-anki");
    connect(importButton_, &QPushButton::clicked, this, &WelcomeView::pick);
    importLayout->addWidget(importButton_);
    importHint_ = wrappedLabel(importSection_, 0.92, true);
    importLayout->addWidget(importHint_);
    column_->addWidget(importSection_);

    // The choices without Anki.
    if (purpose_ == Purpose::firstCollection) {
        withoutAnki_ = new QWidget(content);
        auto* without = new QVBoxLayout(withoutAnki_);
        without->setContentsMargins(0, 0, 0, 0);
        without->setSpacing(18);

        auto* starter = new QWidget(withoutAnki_);
        auto* starterLayout = new QVBoxLayout(starter);
        starterLayout->setContentsMargins(0, 0, 0, 0);
        starterLayout->setSpacing(8);
        starterButton_ = button(starter, Look::bordered, "audio-input-microphone", QStyle::SP_MediaVolume);
        starterButton_->setObjectName("starter-deck");
        connect(starterButton_, &QPushButton::clicked, this, &WelcomeView::sample);
        starterLayout->addWidget(starterButton_);
        starterCaption_ = wrappedLabel(starter, 0.92, true);
        starterLayout->addWidget(starterCaption_);
        auto* languageRow = new QHBoxLayout;
        languageRow->setSpacing(10);
        languageLabel_ = wrappedLabel(starter, 0.92);
        languageLabel_->setWordWrap(false);
        languageRow->addWidget(languageLabel_);
        auto* segments = new QWidget(starter);
        segments->setMaximumWidth(220);
        auto* segmentsLayout = new QHBoxLayout(segments);
        segmentsLayout->setContentsMargins(0, 0, 0, 0);
        segmentsLayout->setSpacing(0);
        // One group makes the two buttons exclusive and gives each an id, the language's code,
        // which serves both ways: a click turns the id back into a language, and refresh() finds
        // the button to check by it.
        languageButtons_ = new QButtonGroup(this);
        languageButtons_->setExclusive(true);
        // The two choices read the same in both languages.
        for (TeacherLanguage choice : {TeacherLanguage::en, TeacherLanguage::fr}) {
            auto* segment = new QPushButton(choice == TeacherLanguage::en ? "English" : "Français", segments);
            segment->setCheckable(true);
            segment->setAutoDefault(true);
            segment->setObjectName(QString::fromUtf8(choice.rawValue().data(), choice.rawValue().size()));
            languageButtons_->addButton(segment, static_cast<int>(choice.code));
            segmentsLayout->addWidget(segment);
        }
        // idClicked follows a click but not setChecked(), so the check mark that refresh() sets
        // does not come back here as a new choice.
        connect(languageButtons_, &QButtonGroup::idClicked, this, [this](int id) {
            setLanguage(TeacherLanguage{static_cast<TeacherLanguage::Code>(id)});
        });
        languageRow->addWidget(segments);
        languageRow->addStretch();
        starterLayout->addLayout(languageRow);
        without->addWidget(starter);

        // Decided once, from the lookup in the constructor: a shared collection that turns up
        // later does not add the button to an open page.
        if (shared_) {
            sharedBlock_ = new QWidget(withoutAnki_);
            auto* sharedLayout = new QVBoxLayout(sharedBlock_);
            sharedLayout->setContentsMargins(0, 0, 0, 0);
            sharedLayout->setSpacing(8);
            sharedButton_ = button(sharedBlock_, Look::bordered, "folder-remote", QStyle::SP_DirLinkIcon);
            sharedButton_->setObjectName("shared-folder");
            connect(sharedButton_, &QPushButton::clicked, this, &WelcomeView::fromSharedFolder);
            sharedLayout->addWidget(sharedButton_);
            sharedCaption_ = wrappedLabel(sharedBlock_, 0.92, true);
            sharedLayout->addWidget(sharedCaption_);
            without->addWidget(sharedBlock_);
        }

        notesButton_ = button(withoutAnki_, Look::bordered, "x-office-document", QStyle::SP_FileDialogContentsView);
        notesButton_->setObjectName("notes-or-pdf-deck");
        connect(notesButton_, &QPushButton::clicked, this, &WelcomeView::startWithNotesOrPDF);
        without->addWidget(notesButton_);

        emptyButton_ = button(withoutAnki_, Look::borderless, "list-add", QStyle::SP_FileIcon);
        emptyButton_->setObjectName("empty-collection");
        connect(emptyButton_, &QPushButton::clicked, this, &WelcomeView::empty);
        // Aligned left, the flat button keeps the width of its label instead of stretching to its
        // cap.
        without->addWidget(emptyButton_, 0, Qt::AlignLeft);
        column_->addWidget(withoutAnki_);
    }

    // The summary of a staged collection.
    summary_ = new QFrame(content);
    summary_->setObjectName("summary");
    summary_->setStyleSheet("QFrame#summary { background: rgba(127, 127, 127, 0.10); border-radius: 16px; }");
    auto* summaryLayout = new QVBoxLayout(summary_);
    summaryLayout->setContentsMargins(24, 24, 24, 24);
    summaryLayout->setSpacing(12);
    summaryTitle_ = wrappedLabel(summary_, 1.15);
    QFont headline = summaryTitle_->font();
    headline.setBold(true);
    summaryTitle_->setFont(headline);
    summaryLayout->addWidget(summaryTitle_);
    summaryCards_ = wrappedLabel(summary_);
    summaryLayout->addWidget(summaryCards_);
    summaryReviews_ = wrappedLabel(summary_, 1.0, true);
    summaryLayout->addWidget(summaryReviews_);
    adoptButton_ = button(summary_, Look::prominent, nullptr, QStyle::SP_DialogApplyButton);
    adoptButton_->setObjectName("adopt");
    connect(adoptButton_, &QPushButton::clicked, this, &WelcomeView::adopt);
    summaryLayout->addWidget(adoptButton_);
    otherButton_ = button(summary_, Look::borderless, nullptr, QStyle::SP_DialogOpenButton);
    otherButton_->setObjectName("other-export");
    connect(otherButton_, &QPushButton::clicked, this, &WelcomeView::chooseDifferentExport);
    summaryLayout->addWidget(otherButton_, 0, Qt::AlignLeft);
    column_->addWidget(summary_);

    // Progress, error and footnote.
    progress_ = new QWidget(content);
    auto* progressLayout = new QHBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(progress_);
    // A range of 0 to 0 makes the bar an indeterminate one: staging reports no steps that could be
    // counted.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    progressLayout->addWidget(spinner);
    progressText_ = wrappedLabel(progress_);
    progressLayout->addWidget(progressText_, 1);
    column_->addWidget(progress_);

    errorText_ = wrappedLabel(content);
    errorText_->setObjectName("error");
    errorText_->setStyleSheet(QString("color: %1;").arg(Palette::warning().name()));
    // Lets the message be selected with the mouse, for instance to copy it.
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column_->addWidget(errorText_);

    if (purpose_ == Purpose::firstCollection) {
        footnote_ = new QWidget(content);
        auto* footnoteLayout = new QHBoxLayout(footnote_);
        footnoteLayout->setContentsMargins(0, 0, 0, 0);
        footnoteLayout->setSpacing(6);
        auto* lock = new QLabel(footnote_);
        lock->setPixmap(QIcon::fromTheme("changes-prevent", QIcon::fromTheme("security-high",
                                                                    style()->standardIcon(QStyle::SP_DialogApplyButton)))
                            .pixmap(14, 14));
        footnoteLayout->addWidget(lock);
        footnoteText_ = wrappedLabel(footnote_, 0.85, true);
        footnoteLayout->addWidget(footnoteText_, 1);
        column_->addWidget(footnote_);
    }
    // Takes up the spare height, so the blocks stay together at the top when some of them are
    // hidden.
    column_->addStretch();

    // A direct child of the view and in no layout, so that it can lie over the scroll area; its
    // geometry is set by hand in resizeEvent() and setDropTargeted().
    outline_ = new DropOutline(this);
}

// Derives the whole display from the purpose, the languages, prepared_, busy_ and error_. It
// changes none of these, so it can be called as often as needed, and it must be called after one
// of them changes.
void WelcomeView::refresh() {
    const TeacherLanguage current = TeacherLanguage::current();
    const bool first = purpose_ == Purpose::firstCollection;
    if (first) {
        title_->setText(uiText("Your flashcards, asked out loud.", "Tes flashcards, révisées à voix haute."));
        subtitle_->setText(uiText(
            "Go for a walk: the voice tutor asks each card, listens to your answer and corrects you.",
            "Pars marcher : le professeur vocal te pose chaque carte, écoute ta réponse et te corrige."));
    } else {
        title_->setText(uiText("Bring your Anki collection", "Importer ta collection Anki"));
        const std::string explanation =
            inLanguage(current,
                       "Veruduva holds one collection. Your Anki export takes the place of the one on this "
                       "Mac: what you made "
                       "here is set aside on the device, not merged and not deleted.",
                       "Veruduva ne garde qu’une seule collection. Ton export Anki remplace celle présente "
                       "sur ce Mac : ce que "
                       "tu as créé ici est mis de côté sur l’appareil, ni fusionné ni supprimé.");
        subtitle_->setText(QString::fromStdString(PlatformWords::apply(explanation, current)));
    }
    importButton_->setText(uiText("Import from Anki…", "Importer depuis Anki…"));
    importButton_->setAccessibleName(importButton_->text());
    importHint_->setText(
        uiText("In Anki, File → Export: a collection (.colpkg) or a deck (.apkg), with scheduling and "
                  "media. Then choose the file here, or drop it on this window.",
                  "Dans Anki, Fichier → Exporter : une collection (.colpkg) ou un paquet (.apkg), avec la "
                  "planification et les médias. Choisis ensuite le fichier ici, ou glisse-le sur cette "
                  "fenêtre."));
    if (first) {
        starterButton_->setText(uiText("Try it with a starter deck", "Essayer avec un paquet de découverte"));
        // Counted for language_, the choice in the row below and the language sample() hands to
        // the starter deck, so the number matches the deck the button would start.
        const QString count = QString::number(StarterDeck::cards(language_).size());
        starterCaption_->setText(uiText("No Anki export at hand? ", "Pas d’export Anki sous la main ? ") +
                                 count +
                                 uiText(" medicine, law, science, and history questions ready to walk in "
                                           "a minute. Your Anki collection can "
                                           "take their place later.",
                                           " questions de médecine, droit, sciences et histoire prêtes pour "
                                           "une balade immédiate. Ta collection "
                                           "Anki pourra prendre leur place plus tard."));
        languageLabel_->setText(uiText("Your language", "Ta langue"));
        languageButtons_->button(static_cast<int>(language_.code))->setChecked(true);
        // A screen reader would otherwise hear just "English", with no hint of what is being
        // chosen; this makes it "Your language: English".
        for (QAbstractButton* segment : languageButtons_->buttons())
            segment->setAccessibleName(languageLabel_->text() + ": " + segment->text());
        if (sharedButton_) {
            sharedButton_->setText(uiText("Use the collection of my other device", "Utiliser la collection de mon autre appareil"));
            sharedCaption_->setText(QString::fromStdString(
                PlatformWords::apply(inLanguage(current,
                                                "Another device keeps its collection in iCloud Drive: this "
                                                "Mac takes it, with every review "
                                                "backed up there.",
                                                "Un autre appareil garde sa collection dans iCloud Drive : "
                                                "ce Mac la reprend, avec toutes "
                                                "les révisions sauvegardées."),
                                     current)));
        }
        notesButton_->setText(uiText("Create a deck from a topic, notes or PDF…",
                                  "Créer un paquet depuis un sujet, des notes ou un PDF…"));
        emptyButton_->setText(uiText("Start with an empty collection", "Commencer avec une collection vide"));
        footnoteText_->setText(uiText("Your Anki export stays untouched.", "Ton export Anki reste intact."));
    }
    summaryTitle_->setText(uiText("Ready to import", "Prêt à importer"));
    adoptButton_->setText(first ? uiText("Use this collection", "Utiliser cette collection")
                                : uiText("Replace with this collection", "Remplacer par cette collection"));
    otherButton_->setText(uiText("Choose a different export", "Choisir un autre export"));
    progressText_->setText(uiText("Preparing your collection…", "Préparation de ta collection…"));

    // With nothing staged the two labels keep their former text, which does not show because the
    // summary is hidden below.
    if (prepared_) {
        summaryCards_->setText(grouped(prepared_->cards) + uiText(" cards · ", " cartes · ") + grouped(prepared_->decks) +
                               uiText(" decks", " paquets"));
        summaryReviews_->setText(grouped(prepared_->reviews) +
                                 uiText(" original reviews preserved · ", " révisions d’origine conservées · ") +
                                 grouped(prepared_->media) + uiText(" media files", " fichiers médias"));
    }
    // prepared_ alone picks the step: empty shows the import section and the choices without Anki,
    // set shows the summary. The two are not on screen together.
    importSection_->setVisible(!prepared_);
    if (withoutAnki_) withoutAnki_->setVisible(!prepared_);
    summary_->setVisible(prepared_.has_value());
    progress_->setVisible(busy_);
    errorText_->setVisible(error_.has_value());
    errorText_->setText(error_ ? QString::fromStdString(*error_) : QString());
    // The search goes down through nested widgets, so the language buttons are locked during work
    // as well. They have no widthCap property, which leaves their width to the layout.
    for (QPushButton* control : findChildren<QPushButton*>()) {
        control->setEnabled(!busy_);
        // A label longer than the usual width (French runs longer) widens its button instead of spilling over its edges.
        if (const QVariant cap = control->property("widthCap"); cap.isValid())
            control->setMaximumWidth(std::max(cap.toInt(), control->sizeHint().width()));
    }
}

// Refreshes too, so callers set prepared_ or error_ first and call this last; the page then shows
// the outcome and the end of the work in one step.
void WelcomeView::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

// Deletes the staged folder from disk and forgets it; does nothing when none is staged. It does
// not redraw, so callers that stay on screen call refresh() afterwards.
void WelcomeView::removeStaged() {
    if (!prepared_) return;
    removeFolder(prepared_->directory);
    prepared_.reset();
}

// language_ is set before the current language, so that a refresh set off by the change already
// finds the new choice and checks the right button.
void WelcomeView::setLanguage(TeacherLanguage language) {
    language_ = language;
    TeacherLanguage::setCurrent(language);
    refresh();
}

// The answer may come long after this returns, hence the QPointer: a view that is gone by then is
// left alone. Cancelling changes nothing, and an error shown earlier stays.
void WelcomeView::pick() {
    if (busy_) return;
    QPointer<WelcomeView> self(this);
    picker_(this, [self](std::optional<fs::path> chosen) {
        if (self && chosen) self->prepare(*chosen);
    });
}

// Stages the export at `url` and shows its summary, without installing anything yet. An export
// staged before is deleted first, so at most one folder is held; if the new file fails, the page
// is back at the import section with the error.
void WelcomeView::prepare(const fs::path& url) {
    if (busy_) return;
    busy_ = true;
    error_.reset();
    removeStaged();
    refresh();
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine. Captures would belong to the temporary lambda and be gone after the first
    // suspension, while the coroutine still needs them.
    [](QPointer<WelcomeView> self, fs::path url) -> QCoro::Task<void> {
        fs::path support;
        try {
            support = Config::supportDirectory();
        } catch (const std::exception& failure) {
            // Nothing has been awaited up to here, so the view is still the one that made the call
            // and `self` needs no check.
            self->error_ = failure.what();
            self->setBusy(false);
            co_return;
        }
        // The outcome comes back as a value: g++ 12 destroys the temporaries of
        // a co_await inside a try block twice.
        auto work = [url, support]() -> std::pair<std::optional<PreparedCollection>, std::optional<std::string>> {
            try {
                return {AnkiImport::prepare(url, support), std::nullopt};
            } catch (const std::exception& failure) {
                return {std::nullopt, std::string(failure.what())};
            }
        };
        // Of the two results exactly one is set: the staged collection or the message. The work
        // holds copies of the paths and no pointer to the view, so it can finish after the view is
        // gone; for that reason `self` is checked before anything else below.
        auto [staged, failed] = co_await runOnPool(*QThreadPool::globalInstance(), std::move(work), 1);
        // The view went while the package was staged: nobody can adopt it now.
        if (!self) {
            if (staged) removeFolder(staged->directory);
            co_return;
        }
        // On failure `staged` is empty, and so is prepared_ afterwards. No folder is lost by this
        // assignment: prepare() emptied prepared_ at the start, and busy_ has turned away a second
        // call since.
        self->prepared_ = std::move(staged);
        self->error_ = failed;
        self->setBusy(false);
        // The buttons were disabled meanwhile and the keys left them: they go to what comes next.
        (self->prepared_ ? self->adoptButton_ : self->importButton_)->setFocus(Qt::OtherFocusReason);
    }(QPointer<WelcomeView>(this), url);
}

// Makes the staged export the collection, by replace() or install() depending on the purpose.
// Everything up to onReady_ runs without suspending. If a step throws, prepared_ is kept, so the
// summary stays with the error beneath it and the button can be pressed again.
void WelcomeView::adopt() {
    if (busy_ || !prepared_) return;
    busy_ = true;
    error_.reset();
    refresh();
    [](QPointer<WelcomeView> self) -> QCoro::Task<void> {
        try {
            const fs::path support = Config::supportDirectory();
            if (self->purpose_ == Purpose::replacing) {
                const fs::path setAside = CollectionSetup::replace(*self->prepared_, support, nowSeconds());
                // Logs the last part of the path alone, which leaves the user's folder names out
                // of the log.
                Diag::log("collection: the one made here was set aside in " + setAside.filename().string() +
                          " for an Anki import");
            } else {
                // Asked again right before installing, since a collection may have come into place
                // while the page was open. The refusal is caught below and shown like any other
                // failure.
                if (Store::locateBundle()) throw collectionPresent();
                CollectionSetup::install(*self->prepared_, support);
            }
            // Reached after replace() or install() has returned, so a failed attempt is not
            // recorded.
            AppFunnel::recordOnce(AppFunnel::Event::collection_imported);
        } catch (const std::exception& failure) {
            self->error_ = failure.what();
            self->setBusy(false);
            co_return;
        }
        // The staged folder is the collection now.
        self->prepared_.reset();
        // busy_ is still true here, so the import section returns with its buttons disabled and
        // the progress line stays until onReady_ has finished.
        self->refresh();
        // The caller may take the view away meanwhile; its action outlives it here.
        if (OnReady ready = self->onReady_) co_await ready();
        if (self) self->setBusy(false);
    }(QPointer<WelcomeView>(this));
}

// The common path for the choices that need no export: refuse if a collection exists, run `action`
// with the support folder, record `event` if there is one, then await onReady_. An action reports
// failure by throwing; its message goes to error_ and the page can be used again.
void WelcomeView::start(Action action, std::optional<AppFunnel::Event> event) {
    if (busy_) return;
    busy_ = true;
    error_.reset();
    refresh();
    // As in prepare(), the values travel as parameters: `action` is moved into the coroutine and
    // lives as long as it does.
    [](QPointer<WelcomeView> self, Action action, std::optional<AppFunnel::Event> event) -> QCoro::Task<void> {
        try {
            if (Store::locateBundle()) throw collectionPresent();
            action(Config::supportDirectory());
            if (event) AppFunnel::recordOnce(*event);
        } catch (const std::exception& failure) {
            self->error_ = failure.what();
            self->setBusy(false);
            co_return;
        }
        // The caller may take the view away meanwhile; its action outlives it here.
        if (OnReady ready = self->onReady_) co_await ready();
        if (self) self->setBusy(false);
    }(QPointer<WelcomeView>(this), std::move(action), event);
}

// The language is copied into the action, which therefore does not touch the view. The same value
// becomes the current language, so the deck and the texts agree.
void WelcomeView::sample() {
    if (busy_) return;
    const TeacherLanguage language = language_;
    TeacherLanguage::setCurrent(language);
    start([language](const fs::path& support) { CollectionSetup::startSample(support, language); },
          AppFunnel::Event::starter_deck_picked);
}

// Leaves at once when busy, so an ignored click does not leave the setting behind. The setting is
// written before start(), because start() can reach onReady_ before it returns, and whoever reads
// the setting from there must find it.
void WelcomeView::startWithNotesOrPDF() {
    if (busy_) return;
    TeacherLanguage::setCurrent(language_);
    Settings::shared().setBoolean("openNotesDeckImportAfterWelcome", true);
    start([](const fs::path& support) { CollectionSetup::startEmpty(support); },
          AppFunnel::Event::empty_collection_started);
}

// Needs no check of busy_ of its own: start() makes it, and nothing is changed before that.
void WelcomeView::empty() {
    start([](const fs::path& support) { CollectionSetup::startEmpty(support); },
          AppFunnel::Event::empty_collection_started);
}

void WelcomeView::fromSharedFolder() {
    start(
        [](const fs::path& support) {
            // The folder is looked up again at the click rather than taken from shared_, which
            // dates from when the page was built. If there is none any more, the refusal appears
            // as the page's error.
            const std::optional<fs::path> root = currentRoot();
            if (!root) throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::nothingShared);
            CollectionSetup::startFromSharedFolder(support, *root);
        },
        std::nullopt);
}

// Gives up the staged export before the picker opens, and refreshes because a cancelled picker
// does not: the user is then back at the import section.
void WelcomeView::chooseDifferentExport() {
    if (busy_) return;
    removeStaged();
    refresh();
    pick();
}

// Stages the first package in the list and ignores the rest: for notes.txt, a.apkg, b.colpkg it
// takes a.apkg and returns true. With no package it returns false and changes nothing. True is
// returned even if prepare() turns the file away for being busy, so the caller checks busy_
// beforehand.
bool WelcomeView::dropFiles(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        if (!isPackage(file)) continue;
        prepare(file);
        return true;
    }
    return false;
}

namespace {

// Keeps the order of the drag and skips addresses that are not local files, such as a link dragged
// from a browser. Null data gives an empty list.
std::vector<fs::path> localFiles(const QMimeData* data) {
    std::vector<fs::path> files;
    if (!data) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

} // namespace

// Sets the outline's geometry on each change and raises it when shown, so that it covers the page
// and is not hidden behind the scroll area.
void WelcomeView::setDropTargeted(bool targeted) {
    dropTargeted_ = targeted;
    outline_->setGeometry(rect());
    outline_->setVisible(targeted);
    if (targeted) outline_->raise();
}

// Any local file is enough here; the extension is checked at the drop, by dropFiles(). When the
// drag is ignored, Qt sends no drop for it, and the outline has not been shown.
void WelcomeView::dragEnterEvent(QDragEnterEvent* event) {
    if (localFiles(event->mimeData()).empty()) return event->ignore();
    event->acceptProposedAction();
    setDropTargeted(true);
}

void WelcomeView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

// A drop arrives in place of a leave event, so the outline has to be hidden here as well. busy_ is
// tested first: during work the drop is ignored and no file is looked at.
void WelcomeView::dropEvent(QDropEvent* event) {
    setDropTargeted(false);
    if (!busy_ && dropFiles(localFiles(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

// No layout manages the outline, so it follows the view's size from here, also during a drag.
void WelcomeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    outline_->setGeometry(rect());
}

// Stages the file the view was created with, at the first showing. Show events come again whenever
// the view is hidden and shown, so the flag is set before prepare() and keeps the same file from
// being staged twice.
void WelcomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (incoming_ && !incomingStaged_) {
        incomingStaged_ = true;
        prepare(*incoming_);
    }
}

} // namespace vellorin
