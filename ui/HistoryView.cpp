#include "ui/HistoryView.hpp"

#include "core/base/ModelText.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/history/CardSummary.hpp"
#include "core/stats/StatsCalendar.hpp"
#include "live/app/AppModel.hpp"
#include "ui/ScreenRegistry.hpp"
#include "core/study/GradeStyle.hpp"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace vellorin {

namespace {

enum Column { whenColumn, cardColumn, heardColumn, gradeColumn, columnTotal };
enum Page { emptyPage, indexingPage, listPage, noMatchPage };
constexpr int gradeBoxWidth = 26;

QString inCurrent(const char* english, const char* french) {
    return QString::fromUtf8(TeacherLanguage::current() == TeacherLanguage::en ? english : french);
}

QString when(double ts) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ts * 1000)).toString("yyyy-MM-dd HH:mm");
}

// The card as one line, named by the question actually asked.
QString cardLine(const Store* store, const ReviewLogEntry& review) {
    const BundleCard* card = store ? store->card(review.card_id) : nullptr;
    return QString::fromStdString(CardSummary::make(card, review.card_id, review.question).title);
}

} // namespace

// The finder's shown reviews as table rows.
class HistoryTable : public QAbstractTableModel {
public:
    HistoryTable(HistoryFinder& finder, AppModel& model) : finder_(finder), model_(model) {}
    void reset() {
        beginResetModel();
        endResetModel();
    }
    const Store::HistoryItem* item(int row) const {
        const auto& shown = finder_.shown();
        return row >= 0 && row < static_cast<int>(shown.size()) ? &shown[static_cast<size_t>(row)] : nullptr;
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(finder_.shown().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columnTotal; }
    QVariant data(const QModelIndex& index, int role) const override {
        const Store::HistoryItem* row = item(index.row());
        if (!row) return {};
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case whenColumn: return when(row->root.ts);
            case cardColumn: return cardLine(model_.store(), row->root);
            case heardColumn: return QString::fromStdString(row->root.transcript.value_or(""));
            case gradeColumn: return static_cast<int>(row->effective.final_grade);
            }
        }
        if (role == Qt::ToolTipRole && index.column() == gradeColumn)
            return QString::fromStdString(GradeStyle::name(static_cast<int>(row->effective.final_grade)));
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        switch (section) {
        case whenColumn: return inCurrent("When", "Quand");
        case cardColumn: return inCurrent("Card", "Carte");
        case heardColumn: return inCurrent("Heard", "Entendu");
        case gradeColumn: return inCurrent("Grade", "Note");
        }
        return {};
    }

private:
    HistoryFinder& finder_;
    AppModel& model_;
};

namespace {

// The four grades of a row, the one in force filled with its colour; a click
// on another one corrects the grade.
class GradeDelegate : public QStyledItemDelegate {
public:
    GradeDelegate(HistoryView& view, HistoryTable& table) : QStyledItemDelegate(&view), view_(view), table_(table) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, QModelIndex());
        const int current = index.data().toInt();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        for (int grade = 1; grade <= 4; ++grade) {
            QRectF box = boxOf(option.rect, grade).adjusted(2, 3, -2, -3);
            QColor colour(QString::fromStdString(GradeStyle::color(grade)));
            painter->setPen(colour);
            painter->setBrush(grade == current ? colour : QColor(Qt::transparent));
            painter->drawRoundedRect(box, 4, 4);
            painter->setPen(grade == current ? QColor(Qt::white) : colour);
            painter->drawText(box, Qt::AlignCenter, QString::number(grade));
        }
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {gradeBoxWidth * 4 + 8, QStyledItemDelegate::sizeHint(option, index).height() + 6};
    }
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const QPointF at = static_cast<QMouseEvent*>(event)->position();
        for (int grade = 1; grade <= 4; ++grade)
            if (boxOf(option.rect, grade).contains(at)) {
                if (const Store::HistoryItem* row = table_.item(index.row())) view_.regrade(row->root.ts, grade);
                return true;
            }
        return false;
    }

private:
    static QRectF boxOf(const QRect& cell, int grade) {
        return QRectF(cell.left() + 4 + (grade - 1) * gradeBoxWidth, cell.top(), gradeBoxWidth, cell.height());
    }
    HistoryView& view_;
    HistoryTable& table_;
};

} // namespace

HistoryView::HistoryView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("historyView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    title_ = new QLabel;
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    caption_ = new QLabel;
    caption_->setObjectName("caption");
    caption_->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title_);
    titles->addWidget(caption_);
    header->addLayout(titles, 1);
    search_ = new QLineEdit;
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(260);
    header->addWidget(search_, 0, Qt::AlignTop);
    layout->addLayout(header);

    error_ = new QLabel;
    error_->setObjectName("error");
    error_->setStyleSheet("color: #d0342c;");
    error_->setWordWrap(true);
    error_->setVisible(false);
    layout->addWidget(error_);

    pages_ = new QStackedWidget;
    empty_ = new QLabel;
    empty_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(empty_);
    auto* waiting = new QWidget;
    auto* waitingLayout = new QVBoxLayout(waiting);
    indexing_ = new QProgressBar;
    indexing_->setRange(0, 0);
    indexing_->setMaximumWidth(240);
    waitingLayout->addWidget(indexing_, 0, Qt::AlignCenter);
    pages_->addWidget(waiting);
    table_ = new QTableView;
    rows_ = new HistoryTable(finder_, model_);
    table_->setModel(rows_);
    table_->setItemDelegateForColumn(gradeColumn, new GradeDelegate(*this, *rows_));
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(cardColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(heardColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(whenColumn, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(gradeColumn, QHeaderView::Fixed);
    table_->horizontalHeader()->resizeSection(gradeColumn, gradeBoxWidth * 4 + 8);
    table_->verticalHeader()->setDefaultSectionSize(28);
    connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == gradeColumn) return;
        if (const Store::HistoryItem* row = rows_->item(index.row())) open(row->root.ts);
    });
    pages_->addWidget(table_);
    noMatch_ = new QLabel;
    noMatch_->setAlignment(Qt::AlignCenter);
    noMatch_->setTextFormat(Qt::PlainText);
    pages_->addWidget(noMatch_);
    layout->addWidget(pages_, 1);

    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { finder_.setQuery(text.toStdString()); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus();
        search_->selectAll();
    });
    connect(&finder_, &HistoryFinder::changed, this, &HistoryView::refresh);
    refresh();
}

void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    finder_.reload(model_.store());
}

QString HistoryView::caption() const {
    if (!HistorySearch::terms(finder_.query()).empty())
        return finder_.indexing() ? inCurrent("Searching…", "Recherche…") : QString::fromStdString(finder_.summary());
    const auto n = static_cast<int64_t>(finder_.reviews().size());
    const QString count = QString::fromStdString(StatsCalendar::current().integer(n));
    const bool english = TeacherLanguage::current() == TeacherLanguage::en;
    return count + (english ? " review" : " révision") + (n == 1 ? "" : "s") +
           (english ? " · click one to see its card, click a grade to correct it"
                    : " · clique sur une ligne pour voir la carte, ou sur une note pour la corriger");
}

void HistoryView::refresh() {
    title_->setText(inCurrent("History", "Historique"));
    search_->setPlaceholderText(inCurrent("Search cards and your answers", "Rechercher dans les cartes et tes réponses"));
    caption_->setText(caption());
    empty_->setText(inCurrent("No reviews yet", "Aucune révision pour l’instant"));
    noMatch_->setText(inCurrent("No results for “%1”", "Aucun résultat pour «\u00a0%1\u00a0»")
                          .arg(QString::fromStdString(finder_.query())));
    rows_->reset();
    if (finder_.reviews().empty())
        pages_->setCurrentIndex(emptyPage);
    else if (finder_.indexing())
        pages_->setCurrentIndex(indexingPage);
    else if (!finder_.shown().empty())
        pages_->setCurrentIndex(listPage);
    else
        pages_->setCurrentIndex(noMatchPage);
}

bool HistoryView::regrade(double id, int grade) {
    for (const Store::HistoryItem& item : finder_.reviews()) {
        if (item.root.ts != id) continue;
        if (grade == item.effective.final_grade) return false;
        const bool written = model_.regrade(item, grade);
        error_->setText(written ? QString()
                                : inCurrent("The grade could not be corrected.", "La note n’a pas pu être corrigée."));
        error_->setVisible(!written);
        // The list and an open review show the corrected grade at once.
        if (written) finder_.reload(model_.store());
        return written;
    }
    return false;
}

void HistoryView::open(double id) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName("review");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumSize(520, 360);
    auto* layout = new QVBoxLayout(dialog);
    auto* body = new QLabel;
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(body, 1);
    auto* grades = new QHBoxLayout;
    std::vector<QPushButton*> buttons;
    for (int grade = 1; grade <= 4; ++grade) {
        auto* button = new QPushButton;
        button->setCheckable(true);
        buttons.push_back(button);
        grades->addWidget(button);
        connect(button, &QPushButton::clicked, dialog, [this, id, grade] { regrade(id, grade); });
    }
    layout->addLayout(grades);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(close, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The review's card opens in the card editor.
    QPushButton* edit = close->addButton(inCurrent("Edit card", "Modifier la carte"), QDialogButtonBox::ActionRole);
    edit->setObjectName("editCard");
    connect(edit, &QPushButton::clicked, dialog, [this, dialog, id] {
        for (const Store::HistoryItem& item : finder_.reviews())
            if (item.root.ts == id && model_.store() && model_.store()->card(item.root.card_id)) {
                QDialog sheet(dialog);
                sheet.setObjectName("editorSheet");
                auto* column = new QVBoxLayout(&sheet);
                column->setContentsMargins(0, 0, 0, 0);
                ScreenContext context{model_, std::nullopt};
                context.card = item.root.card_id;
                context.finished = [&sheet](bool) { sheet.accept(); };
                column->addWidget(ScreenRegistry::application().make(Screen::cardEditor, context), 1);
                sheet.exec();
                return;
            }
    });
    layout->addWidget(close);

    QPointer<QDialog> guard(dialog);
    // The review is looked up again by its identity, so a correction shows at once.
    auto fill = [this, guard, body, buttons, id] {
        if (!guard) return;
        const Store::HistoryItem* found = nullptr;
        for (const Store::HistoryItem& item : finder_.reviews())
            if (item.root.ts == id) found = &item;
        if (!found) {
            body->clear();
            return;
        }
        const Store* store = model_.store();
        const BundleCard* card = store ? store->card(found->root.card_id) : nullptr;
        QString text = when(found->root.ts) + "\n\n" + cardLine(store, found->root);
        if (card && !card->expected_answer.empty()) text += "\n→ " + QString::fromStdString(card->expected_answer);
        if (found->root.question) text += "\n\n" + inCurrent("Asked: ", "Question posée\u00a0: ") +
                                          QString::fromStdString(ModelText::words(*found->root.question));
        if (found->root.transcript) text += "\n" + inCurrent("Heard: ", "Entendu\u00a0: ") +
                                            QString::fromStdString(*found->root.transcript);
        body->setText(text);
        for (int grade = 1; grade <= 4; ++grade) {
            QPushButton* button = buttons[static_cast<size_t>(grade - 1)];
            button->setText(QString::number(grade) + " · " + QString::fromStdString(GradeStyle::name(grade)));
            button->setChecked(grade == found->effective.final_grade);
        }
    };
    connect(&finder_, &HistoryFinder::changed, dialog, fill);
    fill();
    dialog->open();
}

} // namespace vellorin
