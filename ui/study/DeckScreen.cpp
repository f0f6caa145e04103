#include "ui/study/DeckScreen.hpp"

#include "core/base/Diag.hpp"
#include "core/csv/NotesDeckImport.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/MacTutorAudio.hpp"
#include "live/app/StudyMode.hpp"
#include "live/study/VisualSession.hpp"
#include "live/walk/TutorEngine.hpp"
#include "ui/ScreenRegistry.hpp"
#include "ui/study/VisualReviewView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <chrono>

namespace vellorin {

namespace {

double currentTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

QLabel* centredLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

DeckScreen::DeckScreen(AppModel& model, StudyMode& mode, std::optional<std::string> deck, Actions actions,
                       QWidget* parent)
    : QWidget(parent), model_(model), mode_(mode), deck_(std::move(deck)), actions_(std::move(actions)) {
    pages_ = new QStackedLayout(this);
    home_ = new QWidget(this);
    auto* column = new QVBoxLayout(home_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    column->addStretch();

    title_ = centredLabel(home_);
    title_->setObjectName("deckTitle");
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2.2);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    column->addWidget(title_);

    notice_ = centredLabel(home_);
    notice_->setObjectName("staleNote");
    notice_->setStyleSheet("color: #d35400;");
    column->addWidget(notice_);

    auto* hero = new QHBoxLayout;
    hero->setSpacing(30);
    hero->addStretch();
    static const char* const colours[3] = {"#2f73d8", "#d64541", "#2e9d48"};
    static const char* const countNames[3] = {"newCount", "learningCount", "reviewCount"};
    for (int i = 0; i < 3; ++i) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(2);
        numbers_[i] = centredLabel(home_);
        numbers_[i]->setObjectName(countNames[i]);
        QFont numberFont = numbers_[i]->font();
        numberFont.setPointSize(34);
        numberFont.setBold(true);
        numbers_[i]->setFont(numberFont);
        numbers_[i]->setStyleSheet(QStringLiteral("color: %1;").arg(colours[i]));
        labels_[i] = centredLabel(home_);
        labels_[i]->setStyleSheet("color: palette(mid);");
        stack->addWidget(numbers_[i]);
        stack->addWidget(labels_[i]);
        hero->addLayout(stack);
    }
    hero->addStretch();
    column->addLayout(hero);

    rest_ = centredLabel(home_);
    rest_->setObjectName("restLine");
    column->addWidget(rest_);

    held_ = new QPushButton(home_);
    held_->setObjectName("heldForWalk");
    held_->setFlat(true);
    connect(held_, &QPushButton::clicked, this, [this] { mode_.setScope(StudyScope::all); });
    column->addWidget(held_, 0, Qt::AlignCenter);

    auto* actionsHost = new QWidget(home_);
    actionsHost->setFixedWidth(340);
    auto* actionColumn = new QVBoxLayout(actionsHost);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    actionColumn->setSpacing(12);
    study_ = new QPushButton(actionsHost);
    study_->setObjectName("studyButton");
    study_->setDefault(true);
    study_->setMinimumHeight(44);
    connect(study_, &QPushButton::clicked, this, [this] { startVisualReview(); });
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
    connect(newOnWalk_, &QPushButton::clicked, this, [this] {
        const Store* store = model_.store();
        if (!store) return;
        try {
            model_.appendContentAndReload(DeckHome::walkNewLines(*store, deck_, currentTime(), currentTime));
        } catch (const std::exception& error) {
            Diag::log(std::string("walk settings append failed: ") + error.what());
            rest_->setText(QString::fromUtf8(error.what()));
        }
        redrawHome();
    });
    actionColumn->addWidget(newOnWalk_);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    for (int i = 0; i < 4; ++i) {
        tiles_[i] = new QPushButton(actionsHost);
        tiles_[i]->setMinimumHeight(60);
        tiles->addWidget(tiles_[i]);
    }
    actionColumn->addSpacing(4);
    actionColumn->addLayout(tiles);
    column->addWidget(actionsHost, 0, Qt::AlignHCenter);
    column->addStretch();
    pages_->addWidget(home_);

    connect(&model_, &AppModel::storeChanged, this, [this] {
        if (pages_->currentWidget() == home_) redrawHome();
    });
    connect(&mode_, &StudyMode::scopeChanged, this, [this] {
        if (pages_->currentWidget() == home_) redrawHome();
    });
    redrawHome();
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
    const DeckHome home = DeckHome::make(*store, context, language);

    title_->setText(QString::fromStdString(home.title));
    notice_->setVisible(home.staleNote.has_value());
    if (home.staleNote) notice_->setText(QString::fromStdString(*home.staleNote));
    for (int i = 0; i < 3; ++i) {
        numbers_[i]->setText(QString::fromStdString(home.hero[i].number));
        labels_[i]->setText(QString::fromStdString(home.hero[i].label));
    }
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
        button->setText(QString::fromStdString(tile.title));
        button->setEnabled(static_cast<bool>(actions_.openTile));
        const DeckHome::Tile which = tile.tile;
        connect(button, &QPushButton::clicked, this, [this, which] {
            if (actions_.openTile) actions_.openTile(which);
        });
    }
}

bool DeckScreen::startVisualReview() {
    std::unique_ptr<VisualSession> session = VisualSession::make(deck_, scope(), model_);
    if (!session) return false;
    review_ = new VisualReviewView(std::move(session), [this] { leaveActivity(); }, this);
    pages_->addWidget(review_);
    pages_->setCurrentWidget(review_);
    review_->setFocus(Qt::OtherFocusReason);
    return true;
}

bool DeckScreen::beginTutor() {
    if (walk_ || review_ || !model_.store()) return false;
    // No conversations inside walks yet: the walk offers none.
    engine_ = new TutorEngine(model_, std::make_shared<MacTutorAudio>(), deck_, std::nullopt, std::nullopt, {},
                              TutorEngine::Parts{}, this);
    walk_ = ScreenRegistry::application().makeWalk({model_, *engine_, [this] { leaveWalk(); }});
    pages_->addWidget(walk_);
    pages_->setCurrentWidget(walk_);
    return true;
}

void DeckScreen::leaveWalk() {
    if (!walk_) return;
    // Hiding the walk screen stops the walk; the engine goes after the screen that follows it.
    pages_->setCurrentWidget(home_);
    pages_->removeWidget(walk_);
    walk_->deleteLater();
    engine_->deleteLater();
    walk_ = nullptr;
    engine_ = nullptr;
    redrawHome();
    // The starter-deck step asked for the add-cards sheet on its way out.
    if (NotesDeckImport::consumeOpenSheetRequest()) model_.setImportingCSV(true);
}

void DeckScreen::leaveActivity() {
    if (!review_) return;
    pages_->setCurrentWidget(home_);
    pages_->removeWidget(review_);
    // Leaving may come from one of the review's own key or button handlers.
    review_->deleteLater();
    review_ = nullptr;
    redrawHome();
}

} // namespace vellorin
