#include "ui/study/DeckScreen.hpp"

#include "ui/kit/OneAccessibleElement.hpp"

#include "ui/kit/ContentWrite.hpp"

#include "core/base/Diag.hpp"
#include "core/csv/NotesDeckImport.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/MacTutorAudio.hpp"
#include "live/app/StudyMode.hpp"
#include "live/cards/ReleaseOnPool.hpp"
#include "live/study/VisualSession.hpp"
#include "live/walk/TutorEngine.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/kit/SheetSize.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/study/ReviewHeatmapStrip.hpp"
#include "ui/study/StudyCoach.hpp"
#include "ui/study/VisualReviewView.hpp"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <utility>

namespace vellorin {

namespace {

double currentTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A moment after the home is drawn, before the learner can reach the button.
constexpr int warmUpDelayMs = 50;

// The tile's symbol, drawn as a glyph over its title.
QString tileGlyph(const std::string& systemImage) {
    if (systemImage == "plus") return QStringLiteral("+");
    if (systemImage == "rectangle.stack") return QString::fromUtf8("\u2750");
    if (systemImage == "chart.bar.xaxis") return QString::fromUtf8("\u2582\u2585\u2583");
    return QString::fromUtf8("\u2699");
}

// A rounded, tinted panel that darkens while pressed and dims while disabled.
const char* const tileStyle =
    "QPushButton { background: rgba(142, 142, 147, 0.12); border: none; border-radius: 12px;"
    " padding: 6px 4px; font-weight: 500; }"
    "QPushButton:pressed { background: rgba(142, 142, 147, 0.24); }"
    "QPushButton:disabled { color: rgba(128, 128, 128, 0.45); background: rgba(142, 142, 147, 0.054); }";

QLabel* centredLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Empty, as tall as `of` at the same width, wrapped lines and all.
class HeightOf : public QWidget {
public:
    HeightOf(const QWidget& of, QWidget* parent) : QWidget(parent), of_(of) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return of_.heightForWidth(width); }
    QSize sizeHint() const override { return {0, of_.sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

private:
    const QWidget& of_;
};

} // namespace

DeckScreen::DeckScreen(AppModel& model, StudyMode& mode, std::optional<std::string> deck, Actions actions,
                       QWidget* parent)
    : QWidget(parent), model_(model), mode_(mode), deck_(std::move(deck)), actions_(std::move(actions)) {
    pages_ = new QStackedLayout(this);
    // The home scrolls where it is shorter than its content (a small window, a large scale factor).
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    column->addStretch();

    title_ = centredLabel(body);
    title_->setObjectName("deckTitle");
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2.2);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    column->addWidget(title_);

    notice_ = centredLabel(body);
    notice_->setObjectName("staleNote");
    notice_->setStyleSheet(QString("color: %1;").arg(Palette::warning().name()));
    column->addWidget(notice_);

    // The counts are one element for a screen reader, read together: "3 New, 1 Learning, 12 Due".
    hero_ = new QWidget(body);
    hero_->setObjectName("deckCountsHero");
    readAsOneElement(*hero_);
    auto* hero = new QHBoxLayout(hero_);
    hero->setContentsMargins(0, 0, 0, 0);
    hero->setSpacing(30);
    hero->addStretch();
    static const char* const colours[3] = {"#2f73d8", "#d64541", "#2e9d48"};
    static const char* const countNames[3] = {"newCount", "learningCount", "reviewCount"};
    for (int i = 0; i < 3; ++i) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(2);
        numbers_[i] = centredLabel(hero_);
        numbers_[i]->setObjectName(countNames[i]);
        QFont numberFont = numbers_[i]->font();
        numberFont.setPointSize(34);
        numberFont.setBold(true);
        numbers_[i]->setFont(numberFont);
        numbers_[i]->setStyleSheet(QStringLiteral("color: %1;").arg(colours[i]));
        labels_[i] = centredLabel(hero_);
        labels_[i]->setStyleSheet("color: palette(mid);");
        stack->addWidget(numbers_[i]);
        stack->addWidget(labels_[i]);
        hero->addLayout(stack);
    }
    hero->addStretch();
    column->addWidget(hero_);

    rest_ = centredLabel(body);
    rest_->setObjectName("restLine");
    column->addWidget(rest_);

    homeNotice_ = centredLabel(body);
    homeNotice_->setObjectName("homeNotice");
    homeNotice_->setStyleSheet(QString("color: %1;").arg(Palette::error().name()));
    homeNotice_->hide();
    column->addWidget(homeNotice_);

    held_ = new QPushButton(body);
    held_->setObjectName("heldForWalk");
    held_->setFlat(true);
    connect(held_, &QPushButton::clicked, this, [this] { mode_.setScope(StudyScope::all); });
    column->addWidget(held_, 0, Qt::AlignCenter);

    auto* actionsHost = new QWidget(body);
    actionsHost->setFixedWidth(340);
    auto* actionColumn = new QVBoxLayout(actionsHost);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    actionColumn->setSpacing(12);
    study_ = new QPushButton(actionsHost);
    study_->setObjectName("studyButton");
    study_->setDefault(true);
    study_->setMinimumHeight(44);
    connect(study_, &QPushButton::clicked, this, [this] { studyNow(); });
    actionColumn->addWidget(study_);
    tutor_ = new QPushButton(actionsHost);
    tutor_->setObjectName("tutorButton");
    tutor_->setMinimumHeight(44);
    connect(tutor_, &QPushButton::clicked, this, [this] {
        if (tutorSetUp()) {
            beginTutor();
        } else if (actions_.needsTutor) {
            actions_.needsTutor();
        }
    });
    actionColumn->addWidget(tutor_);
    newOnWalk_ = new QPushButton(actionsHost);
    newOnWalk_->setObjectName("newOnWalk");
    newOnWalk_->setFlat(true);
    connect(newOnWalk_, &QPushButton::clicked, this, [this] { letWalksIntroduceNew(currentTime()); });
    actionColumn->addWidget(newOnWalk_);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    for (int i = 0; i < 4; ++i) {
        tiles_[i] = new QPushButton(actionsHost);
        tiles_[i]->setMinimumHeight(60);
        tiles_[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tiles_[i]->setStyleSheet(tileStyle);
        tiles_[i]->setCursor(Qt::PointingHandCursor);
        tiles->addWidget(tiles_[i]);
    }
    actionColumn->addSpacing(4);
    actionColumn->addLayout(tiles);
    // The study habit of the whole collection, a way into the statistics.
    habit_ = new QPushButton(actionsHost);
    habit_->setObjectName("habitStrip");
    habit_->setFlat(true);
    habit_->setCursor(Qt::PointingHandCursor);
    habit_->setStyleSheet("QPushButton#habitStrip { background: rgba(142, 142, 147, 0.12); border: none;"
                          " border-radius: 12px; }");
    auto* habitLayout = new QVBoxLayout(habit_);
    habitLayout->setContentsMargins(12, 12, 12, 12);
    strip_ = new ReviewHeatmapStrip(15, habit_);
    habitLayout->addWidget(strip_);
    connect(habit_, &QPushButton::clicked, this, [this] { openTile(DeckHome::Tile::stats); });
    actionColumn->addSpacing(4);
    actionColumn->addWidget(habit_);
    column->addWidget(actionsHost, 0, Qt::AlignHCenter);
    // As tall as the stale note and shown with it: the note comes late, once the shared folder is read,
    // and the centred column, grown as much below as above, leaves the counts and buttons where they were.
    noticeBalance_ = new HeightOf(*notice_, body);
    noticeBalance_->hide();
    column->addWidget(noticeBalance_);
    column->addStretch();
    home_ = sheetBody(body, this);
    pages_->addWidget(home_);
    // The started card face lies behind the home.
    home_->setAutoFillBackground(true);
    body->setAutoFillBackground(true);
    connect(pages_, &QStackedLayout::currentChanged, this, [this] {
        if (warm_) warm_->setVisible(pages_->currentWidget() == home_);
    });

    connect(&model_, &AppModel::storeChanged, this, [this](const StoreChange& change) {
        // A run lined up ahead is of the collection as it was, even when changed in place.
        dropAhead();
        if (pages_->currentWidget() != home_) return;
        if (const Store* store = model_.store(); !store || change.touchesDeck(*store, deck_)) redrawHome();
        restartWaitedRun();
        // After the home is drawn; also the first time, when the collection arrives after the window shows.
        warmUpSoon();
    });
    connect(&mode_, &StudyMode::scopeChanged, this, [this] {
        dropAhead();
        if (pages_->currentWidget() != home_) return;
        redrawHome();
        restartWaitedRun();
        // After the home is drawn; also the first time, when the collection arrives after the window shows.
        warmUpSoon();
    });
    connect(&model_, &AppModel::syncChanged, this, [this] {
        if (pages_->currentWidget() == home_) redrawHome();
    });
    connect(&model_, &AppModel::habitChanged, this, [this] {
        if (pages_->currentWidget() == home_) redrawHome();
    });
    redrawHome();
    // A face started while the collection loaded waits behind the home from the first.
    if (model_.store()) keepWarm(CardWebView::takeSpare());
}

StudyScope DeckScreen::scope() const { return mode_.scope(); }

void DeckScreen::redrawHome() {
    const Store* store = model_.store();
    home_->setVisible(store != nullptr);
    if (!store) return;
    const TeacherLanguage language = TeacherLanguage::current();
    DeckHome::Context context;
    context.deck = deck_;
    context.now = currentTime();
    context.scope = scope();
    context.tutorSetUp = tutorSetUp();
    if (model_.sync().checked) context.awaiting = model_.sync().awaiting;
    const std::optional<HabitSnapshot>& habit = model_.habit();
    context.habitHasReviews = habit && habit->hasAnyReviews();
    const DeckHome home = DeckHome::make(*store, context, language);

    title_->setText(QString::fromStdString(home.title));
    notice_->setVisible(home.staleNote.has_value());
    if (home.staleNote) notice_->setText(QString::fromStdString(*home.staleNote));
    noticeBalance_->setVisible(home.staleNote.has_value());
    QStringList said;
    for (int i = 0; i < 3; ++i) {
        numbers_[i]->setText(QString::fromStdString(home.hero[i].number));
        labels_[i]->setText(QString::fromStdString(home.hero[i].label));
        said << numbers_[i]->text() + " " + labels_[i]->text();
    }
    hero_->setAccessibleName(said.join(", "));
    rest_->setVisible(home.restLine.has_value());
    if (home.restLine) rest_->setText(QString::fromStdString(*home.restLine));
    held_->setVisible(home.heldForWalk.has_value());
    if (home.heldForWalk) held_->setText(QString::fromStdString(*home.heldForWalk));
    study_->setText(QString::fromStdString(home.studyLabel));
    study_->setEnabled(home.studyEnabled);
    tutor_->setText(QString::fromStdString(home.tutorLabel));
    tutor_->setEnabled(home.tutorEnabled);
    newOnWalk_->setVisible(home.newOnWalkLink.has_value());
    if (home.newOnWalkLink) newOnWalk_->setText(QString::fromStdString(*home.newOnWalkLink));
    for (int i = 0; i < 4; ++i) {
        QPushButton* button = tiles_[i];
        button->disconnect();
        if (i >= static_cast<int>(home.tiles.size())) {
            button->hide();
            continue;
        }
        const DeckHome::TileLabel& tile = home.tiles[i];
        button->show();
        button->setText(tileGlyph(tile.systemImage) + "\n" + QString::fromStdString(tile.title));
        button->setAccessibleName(QString::fromStdString(tile.title));
        const DeckHome::Tile which = tile.tile;
        connect(button, &QPushButton::clicked, this, [this, which] { openTile(which); });
    }
    // Till the habit is built its place is kept empty: the centred column must not move the buttons
    // under the pointer when it arrives. Once it is known to have no reviews, the place goes.
    const bool habitPending = !deck_ && !habit;
    QSizePolicy habitPolicy = habit_->sizePolicy();
    habitPolicy.setRetainSizeWhenHidden(habitPending);
    habit_->setSizePolicy(habitPolicy);
    // A button sizes itself by its caption, not by what its layout holds.
    habit_->setFixedHeight(strip_->heightForWidth(340 - 24) + 24);
    habit_->setVisible(home.showsHabit);
    if (home.showsHabit) {
        strip_->setSnapshot(*habit);
        // The button is what the keys reach, and it has no caption: it says what its strip says.
        habit_->setAccessibleName(strip_->accessibleName());
        habit_->setAccessibleDescription(strip_->accessibleDescription());
    }
}

void DeckScreen::letWalksIntroduceNew(double at, std::function<void()> then) {
    const Store* store = model_.store();
    if (!store) return;
    // The home waits disabled while the collection is read back.
    writeContent(*home_, model_, DeckHome::walkNewLines(*store, deck_, at, currentTime),
                 [this, then = std::move(then)](std::optional<std::string> failure) {
                     if (failure) {
                         Diag::log("walk settings append failed: " + *failure);
                         showNotice(QString::fromStdString(*failure));
                     } else if (then) {
                         then();
                     }
                     redrawHome();
                 });
}

void DeckScreen::showNotice(const QString& text) {
    homeNotice_->setText(text);
    homeNotice_->show();
    const uint64_t generation = ++noticeGeneration_;
    QTimer::singleShot(6000, this, [this, generation] {
        if (generation == noticeGeneration_) homeNotice_->hide();
    });
}

void DeckScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the show, so that a prompt opens over a drawn home.
    QTimer::singleShot(0, this, [this] { arrive(); });
    warmUpSoon();
}

void DeckScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (warm_) warm_->setGeometry(rect());
}

// A fresh engine view's first page takes about a second: the face the next
// review shows is started while the learner looks at the home, and the
// run's queue with its first card's page are made ready there, so that Study
// Now only swaps them in.
void DeckScreen::warmUpSoon() {
    QTimer::singleShot(warmUpDelayMs, this, [this] { warmUp(); });
}

void DeckScreen::warmUp() {
    const Store* store = model_.store();
    if (!store || !isVisible() || pages_->currentWidget() != home_) return;
    if (!warm_) keepWarm(new CardWebView(this));
    if (!ahead_ && liningUp_ != aheadGeneration_) lineUpAhead();
}

// The face waits behind the home with an empty page on screen: nothing of
// the last run shows, and no sound of its card plays on (a pane behind is
// silenced as it goes behind).
void DeckScreen::keepWarm(CardWebView* face) {
    if (!face) return;
    const Store* store = model_.store();
    if (warm_ || !store) {
        face->deleteLater();
        return;
    }
    warm_ = face;
    warm_->setParent(this);
    warm_->setObjectName("warmFace");
    // Out of sight behind the home, it takes no focus: Tab would go into it, and the keys to a page nobody sees.
    warm_->setEnabled(false);
    warm_->setGeometry(rect());
    warm_->lower();
    warm_->show();
    warm_->showEmpty(store->mediaDir.parent_path());
}

void DeckScreen::dropAhead() {
    ahead_.reset();
    ++aheadGeneration_;
}

void DeckScreen::lineUpAhead() {
    dropAhead();
    StoreSnapshot collection = model_.briefSnapshot();
    if (!collection) return;
    const uint64_t generation = aheadGeneration_;
    liningUp_ = generation;
    QPointer<DeckScreen> self(this);
    // A line-up takes a few hundred milliseconds: not on the process-wide pool, which painting waits on.
    static QThreadPool* pool = lastingPool(1);
    pool->start(
        [self, generation, collection = std::move(collection), deck = deck_, scope = scope(),
         now = currentTime()]() mutable {
            std::shared_ptr<VisualSession::Ahead> ahead;
            try {
                ahead = VisualSession::lineUpAhead(deck, scope, std::move(collection), now);
            } catch (const std::exception& error) {
                Diag::log(std::string("study queue ahead failed: ") + error.what());
            }
            // The collection is let go here, off the main thread, and not kept by what is handed back.
            QMetaObject::invokeMethod(
                qApp,
                [self, generation, ahead = std::move(ahead)] {
                    // A line-up dropped meanwhile is followed by another, which a waiting Study Now takes.
                    if (!self || generation != self->aheadGeneration_) return;
                    const Store* current = self->model_.store();
                    if (ahead && ahead->from(current)) {
                        self->ahead_ = ahead;
                        // A run about to start shows its first card on the face itself: a page made
                        // ready behind it would first need a view of its own.
                        if (self->warm_ && !self->startOnLineUp_)
                            self->warm_->prepareCard(ahead->first(), Renderer::Side::front, *current, "card");
                    }
                    if (self->startOnLineUp_) self->startWaitedRun();
                },
                Qt::QueuedConnection);
        });
}

void DeckScreen::arrive() {
    if (pages_->currentWidget() != home_ || !actions_.startWalkOnAppear || !actions_.startWalkOnAppear()) return;
    const Store* store = model_.store();
    if (!store || !tutorSetUp() || walk_ || review_ || activity_) return;
    const DeckHome::Arrival arrival = DeckHome::arrival(*store, deck_, true, currentTime);
    if (arrival.beginWalk) {
        beginTutor();
        return;
    }
    if (arrival.prompt <= 0 || prompt_) return;
    const TeacherLanguage language = TeacherLanguage::current();
    prompt_ = new QMessageBox(this);
    prompt_->setObjectName("arrivalPrompt");
    prompt_->setAttribute(Qt::WA_DeleteOnClose);
    prompt_->setTextFormat(Qt::PlainText);
    prompt_->setText(QString::fromStdString(DeckHome::promptTitle(language)));
    prompt_->setInformativeText(QString::fromStdString(DeckHome::promptMessage(language)));
    QPushButton* accept =
        prompt_->addButton(QString::fromStdString(DeckHome::promptAccept(arrival.prompt, language)),
                           QMessageBox::AcceptRole);
    prompt_->addButton(QString::fromStdString(DeckHome::promptDecline(language)), QMessageBox::RejectRole);
    connect(prompt_, &QMessageBox::finished, this, [this, accept] {
        const bool accepted = prompt_ && prompt_->clickedButton() == accept;
        prompt_ = nullptr;
        if (accepted) acceptArrivalPrompt();
    });
    prompt_->open();
}

void DeckScreen::acceptArrivalPrompt() {
    if (!model_.store()) return;
    const double at = currentTime();
    letWalksIntroduceNew(at, [this, at] {
        // The collection read back decides whether there is now something to walk.
        const Store* store = model_.store();
        if (store && DeckHome::walkable(*store, deck_, at) > 0 && pages_->currentWidget() == home_) beginTutor();
    });
}

void DeckScreen::openTile(DeckHome::Tile tile) {
    if (pages_->currentWidget() != home_ || !model_.store()) return;
    switch (tile) {
    case DeckHome::Tile::add: openSheet(Screen::cardEditor); break;
    case DeckHome::Tile::browse: showInPlace(Screen::browse); break;
    case DeckHome::Tile::stats: showInPlace(Screen::stats); break;
    case DeckHome::Tile::options:
        if (deck_) openSheet(Screen::deckOptions);
        break;
    }
}

void DeckScreen::showInPlace(Screen screen) {
    QWidget* opener = QApplication::focusWidget();
    activityOpener_ = opener && home_->isAncestorOf(opener) ? opener : nullptr;
    activity_ = new QWidget(this);
    activity_->setObjectName(screen == Screen::stats ? "statsActivity" : "browseActivity");
    auto* column = new QVBoxLayout(activity_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    auto* back = new QPushButton(QString::fromUtf8("\u2039 ") + uiText("Back", "Retour"), activity_);
    back->setObjectName("backButton");
    // The chevron is drawn, not said.
    back->setAccessibleName(uiText("Back", "Retour"));
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] { leaveActivity(); });
    bar->addWidget(back);
    bar->addStretch();
    column->addLayout(bar);
    ScreenContext context{model_, deck_};
    context.deckChanged = actions_.deckChanged;
    context.tutorNeeded = actions_.needsTutor;
    context.finished = [this](bool) { leaveActivity(); };
    QWidget* shown = ScreenRegistry::application().make(screen, context);
    column->addWidget(shown, 1);
    pages_->addWidget(activity_);
    pages_->setCurrentWidget(activity_);
    // The keys follow into the screen: left to fall from the hidden tile, they reached Back.
    shown->setFocus(Qt::OtherFocusReason);
}

void DeckScreen::openSheet(Screen screen) {
    if (findChild<QDialog*>("deckSheet")) return;
    auto* dialog = new QDialog(this);
    dialog->setObjectName("deckSheet");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setMinimumSize(520, 400);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QDialog> guard(dialog);
    ScreenContext context{model_, deck_};
    context.tutorNeeded = actions_.needsTutor;
    // The options sheet tells the window the deck's name after saving, or none after deleting it.
    context.deckChanged = [guard, changed = actions_.deckChanged](const std::optional<std::string>& name) {
        if (changed) changed(name);
        if (guard) guard->accept();
    };
    context.finished = [guard](bool) {
        if (guard) guard->accept();
    };
    layout->addWidget(sheetBody(ScreenRegistry::application().make(screen, context), dialog), 1);
    // The card editor and the deck options bring their own Cancel and Save.
    if (screen != Screen::cardEditor && screen != Screen::deckOptions) {
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
        buttons->button(QDialogButtonBox::Close)->setText(uiText("Close", "Fermer"));
        buttons->setContentsMargins(12, 12, 12, 12);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(buttons);
    }
    connect(dialog, &QDialog::finished, this, [this] {
        if (pages_->currentWidget() == home_) redrawHome();
    });
    fitToScreen(*dialog);
    dialog->open();
}

void DeckScreen::studyNow() {
    if (startOnLineUp_ || review_ || !model_.store()) return;
    if (ahead_) {
        startVisualReview();
        return;
    }
    // A line-up under way is taken over rather than a second made on this thread beside it. With none
    // begun and a face ready, the run is lined up here. Without a face, the engine's start holds this
    // thread for a while: the run is lined up on its own thread meanwhile.
    if (liningUp_ != aheadGeneration_) {
        if (!warm_) {
            lineUpAhead();
            keepWarm(new CardWebView(this));
        }
        if (liningUp_ != aheadGeneration_) {
            startVisualReview();
            return;
        }
    }
    startOnLineUp_ = true;
}

void DeckScreen::restartWaitedRun() {
    if (!std::exchange(startOnLineUp_, false)) return;
    studyNow();
}

void DeckScreen::startWaitedRun() {
    startOnLineUp_ = false;
    // The learner went elsewhere meanwhile.
    if (!isVisible() || pages_->currentWidget() != home_) return;
    startVisualReview();
}

bool DeckScreen::startVisualReview() {
    startOnLineUp_ = false;
    // What was lined up ahead is used once.
    const std::shared_ptr<VisualSession::Ahead> ahead = std::exchange(ahead_, nullptr);
    dropAhead();
    std::unique_ptr<VisualSession> session = ahead ? VisualSession::make(deck_, scope(), model_, std::move(*ahead))
                                                   : VisualSession::make(deck_, scope(), model_);
    if (!session) return false;
    if (warm_) warm_->setEnabled(true);
    review_ = new VisualReviewView(std::move(session), [this] { leaveActivity(); }, &studyCoach(model_), this,
                                   model_.dives(), warm_);
    warm_ = nullptr;
    pages_->addWidget(review_);
    pages_->setCurrentWidget(review_);
    review_->setFocus(Qt::OtherFocusReason);
    return true;
}

bool DeckScreen::beginTutor() {
    if (walk_ || review_ || activity_ || !model_.store()) return false;
    // The walk opens its conversations over the application's library.
    TutorEngine::Dives dives{model_.dives(), &AppModel::diveImage, std::nullopt};
    engine_ = new TutorEngine(model_, std::make_shared<MacTutorAudio>(), deck_, std::nullopt, dives, {},
                              actions_.walkParts ? actions_.walkParts() : TutorEngine::Parts{}, this);
    walk_ = ScreenRegistry::application().makeWalk({model_, *engine_, [this] { leaveWalk(); }});
    pages_->addWidget(walk_);
    pages_->setCurrentWidget(walk_);
    // The page switch hands the keys to the walk's first tab stop, its Exit, where a key pressed out of
    // habit would end the walk just begun: the walk itself takes them.
    if (walk_->isAncestorOf(QApplication::focusWidget())) walk_->setFocus(Qt::OtherFocusReason);
    return true;
}

DeckScreen::~DeckScreen() {
    // The window replaced this screen with the walk still on (the learner chose another screen without
    // Exit): the walk stops here as well, and its engine outlives the screen until it has closed.
    if (engine_ && engine_->running()) {
        TutorEngine* engine = engine_;
        engine->stop();
        engine->setParent(&model_);
        connect(engine, &TutorEngine::changed, engine, [engine] {
            if (!engine->running()) engine->deleteLater();
        });
    }
}

void DeckScreen::leaveWalk() {
    if (!walk_) return;
    // Hiding the walk screen stops the walk; the engine goes after the screen that follows it.
    pages_->setCurrentWidget(home_);
    pages_->removeWidget(walk_);
    walk_->deleteLater();
    // A stopped walk still closes (its report on its way to the service): its engine goes once it has,
    // held by the model meanwhile, since the learner may leave this screen first.
    TutorEngine* engine = engine_;
    if (engine->running()) {
        engine->setParent(&model_);
        connect(engine, &TutorEngine::changed, engine, [engine] {
            if (!engine->running()) engine->deleteLater();
        });
    } else
        engine->deleteLater();
    walk_ = nullptr;
    engine_ = nullptr;
    redrawHome();
    QTimer::singleShot(0, this, [this] { arrive(); });
    warmUpSoon();
    // The starter-deck step asked for the add-cards sheet on its way out.
    if (NotesDeckImport::consumeOpenSheetRequest()) model_.setImportingCSV(true);
}

void DeckScreen::leaveActivity() {
    QWidget* leaving = review_ ? static_cast<QWidget*>(review_) : activity_;
    if (!leaving) return;
    // A fresh engine view's first page takes hundreds of milliseconds: the next run takes this one's face.
    if (review_) keepWarm(review_->takeFace());
    pages_->setCurrentWidget(home_);
    pages_->removeWidget(leaving);
    // Leaving may come from one of the activity's own key or button handlers.
    leaving->deleteLater();
    review_ = nullptr;
    activity_ = nullptr;
    redrawHome();
    if (QWidget* opener = activityOpener_.data(); opener && opener->isVisible())
        opener->setFocus(Qt::OtherFocusReason);
    activityOpener_ = nullptr;
    QTimer::singleShot(0, this, [this] { arrive(); });
    warmUpSoon();
}

} // namespace vellorin
