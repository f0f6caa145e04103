/*
 * Builds and fills one review row: facts, picture, texts, and either the grade buttons or the mark
 * for an answer not heard. The constructor makes the widgets once; set() then pours a review into
 * them, so one row can show many reviews in turn and must undo what the last one left. A minute
 * timer rewrites only the facts line. For stamping, the order is set(), paintStamp(), then
 * gradeAt(), because the hit test reads the geometry that the painting laid out.
 */
#include "ui/kit/ReviewRow.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "ui/kit/Grades.hpp"
#include "ui/kit/LineLimitedLabel.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/UiText.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vellorin {

namespace {

// The room for a card's picture in logical pixels: the label is fixed to it and pictures are
// scaled to fit inside it.
constexpr QSize pictureFrame{96, 68};

double nowSeconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// The marks stand in for the platform's symbols.
QString symbolGlyph(const std::string& name) {
    // Any name other than the one tested gets the square mark.
    return name == "waveform.and.mic" ? QString::fromUtf8("\u266B") : QString::fromUtf8("\u25A3");
}

// The weight replaces the base font's own, so a bold base comes out normal unless a weight is
// passed.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// Scales up as well as down and keeps the proportions: 192×68 becomes 96×34, and 48×34 becomes
// 96×68. The result has the fitted size, not the frame's, so the rounded corners sit on the
// picture's own edges and the label centres it.
QPixmap rounded(const QPixmap& picture) {
    const QPixmap fitted = picture.scaled(pictureFrame, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap out(fitted.size());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(fitted.size())), 4, 4);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, fitted);
    return out;
}

// The "photo" mark on a faint frame, while the picture is made or when it failed.
QPixmap placeholder() {
    QPixmap out(pictureFrame);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::secondary(31));
    painter.drawRoundedRect(QRectF(0, 0, pictureFrame.width(), pictureFrame.height()), 4, 4);
    const QColor mark = Palette::secondary(128);
    // Centres the 20×16 mark in the frame: 96 / 2 - 10 = 38 and 68 / 2 - 8 = 26, so it spans 38 to
    // 58 across and 26 to 42 down. The dot and the hill below are placed from its edges.
    const QRectF photo(pictureFrame.width() / 2.0 - 10, pictureFrame.height() / 2.0 - 8, 20, 16);
    painter.setPen(QPen(mark, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(photo, 2, 2);
    painter.setBrush(mark);
    painter.drawEllipse(QPointF(photo.left() + 6, photo.top() + 5), 1.8, 1.8);
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(QPolygonF({QPointF(photo.left() + 2, photo.bottom() - 2),
                                   QPointF(photo.left() + 9, photo.top() + 7),
                                   QPointF(photo.right() - 2, photo.bottom() - 2)}));
    return out;
}

// The about block: one plain button over its whole area when the row opens.
class AboutBlock : public QWidget {
public:
    AboutBlock(std::function<void()> open, QWidget* parent) : QWidget(parent), open_(std::move(open)) {
        // With an empty callback the block keeps the ordinary cursor and stays out of the tab
        // order.
        if (open_) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::TabFocus);
        }
    }

protected:
    bool event(QEvent* event) override {
        // The keys that open the row are the row's while it has the focus, before a screen's own
        // shortcut for them (the walk recap's Return is its Done).
        if (event->type() == QEvent::ShortcutOverride && open_ && opens(*static_cast<QKeyEvent*>(event))) {
            // Accepting the override makes Qt deliver the key as an ordinary press, which
            // keyPressEvent() then turns into opening the row.
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Opens on release, and only inside the block, so dragging off it before letting go
        // cancels the click.
        if (open_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open_();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (open_ && opens(*event)) return open_();
        QWidget::keyPressEvent(event);
    }

private:
    static bool opens(const QKeyEvent& key) {
        // The keypad's Enter carries KeypadModifier, so that flag is ignored; with Shift, Ctrl or
        // Alt held the key does not open the row.
        return (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
               (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space);
    }
    std::function<void()> open_;
};

} // namespace

QString heardTextColor() { return Palette::heard().name(); }

// With pieces a, b, c and a corrected review, the line reads: mark, a · b · c, where c alone is
// coloured. This relies on facts.pieces() putting the correction last. With no pieces only the
// mark is left.
QString factsLine(const ReviewFacts& facts, double now) {
    QString line = symbolGlyph(facts.symbol());
    const std::vector<std::string> pieces = facts.pieces(now);
    for (size_t i = 0; i < pieces.size(); ++i) {
        line += i == 0 ? "&nbsp;" : " \u00B7 ";
        // The line is shown as rich text, so each piece is escaped or a "<" in it would be read as
        // a tag.
        const QString piece = qs(pieces[i]).toHtmlEscaped();
        const bool corrected = facts.corrected && i + 1 == pieces.size();
        // Both values go into one arg() call, which fills them in a single pass; chained calls
        // would also replace a "%2" found inside an earlier value.
        line += corrected ? QString("<span style=\"color:%1\">%2</span>").arg(Palette::warning().name(), piece) : piece;
    }
    return line;
}

// An empty string means an answer in which nothing was heard, which differs from the absent value
// that makes CardRowLabel::set() hide the line.
QString heardText(const std::string& heard) {
    if (heard.empty()) return inEnglish() ? "(nothing heard)" : "(rien entendu)";
    return QString::fromUtf8("\u00AB\u00A0") + qs(heard) + QString::fromUtf8("\u00A0\u00BB");
}

QString unheardText() { return uiText("Not heard \u2014 no review recorded", "Non entendue \u2014 aucune révision enregistrée"); }

CardRowLabel::CardRowLabel(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    image_ = new QLabel(this);
    image_->setObjectName("thumbnail");
    image_->setFixedSize(pictureFrame);
    image_->setAlignment(Qt::AlignCenter);
    row->addWidget(image_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    title_ = new LineLimitedLabel(2, this);
    title_->setObjectName("title");
    // The title takes the spare width, while the badge keeps its own size at the top right, level
    // with the title's first line.
    titleRow->addWidget(title_, 1);
    badge_ = new QLabel(this);
    badge_->setObjectName("badge");
    badge_->setTextFormat(Qt::PlainText);
    badge_->setFont(scaled(font(), 0.8));
    badge_->setStyleSheet("QLabel{color:palette(placeholder-text);background:rgba(142,142,147,0.15);"
                          "border-radius:8px;padding:2px 6px;}");
    titleRow->addWidget(badge_, 0, Qt::AlignTop);
    column->addLayout(titleRow);
    heard_ = new LineLimitedLabel(2, this);
    heard_->setObjectName("heard");
    column->addWidget(heard_);
    detail_ = new LineLimitedLabel(2, this);
    detail_->setObjectName("detail");
    detail_->setFont(scaled(font(), 0.9));
    detail_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(detail_);
    // Takes up the spare height, so the texts stay together at the top when the picture is taller
    // than they are.
    column->addStretch();
    row->addLayout(column, 1);
}

// Bytes that do not decode as JPEG leave a null picture and are treated like a missing thumbnail.
QPixmap CardRowLabel::framed(const std::optional<QByteArray>& thumbnail, bool hasPicture) {
    QPixmap picture;
    if (thumbnail) picture.loadFromData(*thumbnail, "JPEG");
    if (!picture.isNull()) return rounded(picture);
    if (!hasPicture) return {};
    // Painted on the first call that needs it and reused after that. It is local to the function
    // because a pixmap can be made only once the application object exists.
    static const QPixmap mark = placeholder();
    return mark;
}

// Sets or hides every part on each call, since the label may still hold another card's values.
void CardRowLabel::set(const CardSummary& summary, const std::optional<QByteArray>& thumbnail,
                       const std::optional<std::string>& heard) {
    QPixmap picture;
    if (thumbnail) picture.loadFromData(*thumbnail, "JPEG");
    if (!picture.isNull()) {
        picture_ = Picture::image;
        image_->setPixmap(rounded(picture));
    } else if (summary.image) {
        picture_ = Picture::placeholder;
        // Reached when there are no bytes or they did not decode, so none are passed on and
        // framed() returns the mark.
        image_->setPixmap(framed(std::nullopt, true));
    } else {
        // The label may keep an earlier pixmap here; hiding it below is what keeps that from
        // showing.
        picture_ = Picture::none;
    }
    image_->setVisible(picture_ != Picture::none);
    title_->setFullText(qs(summary.title));
    badge_->setVisible(summary.badge.has_value());
    badge_->setText(summary.badge ? qs(*summary.badge) : QString());
    heard_->setVisible(heard.has_value());
    if (heard) {
        heard_->setFullText(heardText(*heard));
        if (heard->empty()) {
            // Clears the colour an earlier row may have set, because a style sheet's colour would
            // win over the role set next.
            heard_->setStyleSheet({});
            heard_->setForegroundRole(QPalette::PlaceholderText);
        } else {
            // The history's one stamp may have drawn a row that heard nothing just before: its
            // placeholder role would draw these words half transparent.
            heard_->setForegroundRole(QPalette::NoRole);
            heard_->setStyleSheet(QString("color:%1;").arg(heardTextColor()));
        }
    }
    detail_->setVisible(summary.detail.has_value());
    detail_->setFullText(summary.detail ? qs(*summary.detail) : QString());
    setAccessibleName(title_->fullText());
    // A stamp is laid out again at once: a hidden picture frame gives its room to the texts.
    layout()->invalidate();
    layout()->activate();
}

QString CardRowLabel::titleText() const { return title_->fullText(); }

// Asks whether the line is hidden within this label, not whether it is on screen, so it also
// answers for a stamp that is never shown.
QString CardRowLabel::heardLine() const { return heard_->isVisibleTo(this) ? heard_->fullText() : QString(); }

ReviewRow::ReviewRow(ReviewShown review, std::function<void(Grade)> regrade, std::function<void()> open,
                     QWidget* actions, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(6);
    // Noted before `open` is moved into the block, after which its state is unspecified.
    const bool opens = static_cast<bool>(open);
    about_ = new AboutBlock(std::move(open), this);
    about_->setObjectName("about");
    if (opens) about_->setAccessibleDescription(inEnglish() ? "Opens the card" : "Ouvre la carte");
    auto* aboutColumn = new QVBoxLayout(about_);
    aboutColumn->setContentsMargins(0, 0, 0, 0);
    aboutColumn->setSpacing(6);
    facts_ = new QLabel(about_);
    facts_->setObjectName("facts");
    facts_->setTextFormat(Qt::RichText);
    facts_->setFont(scaled(font(), 0.85));
    facts_->setForegroundRole(QPalette::PlaceholderText);
    aboutColumn->addWidget(facts_);
    auto* cardRow = new QHBoxLayout();
    cardRow->setSpacing(8);
    label_ = new CardRowLabel(about_);
    cardRow->addWidget(label_, 1);
    if (opens) {
        chevron_ = new QLabel(QString::fromUtf8("\u203A"), about_);
        chevron_->setFont(scaled(font(), 1.2, QFont::DemiBold));
        chevron_->setForegroundRole(QPalette::PlaceholderText);
        chevron_->setAccessibleName({});
        cardRow->addWidget(chevron_);
    }
    aboutColumn->addLayout(cardRow);
    column->addWidget(about_);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(12);
    controls->addStretch();
    if (actions) {
        // The row becomes the owner of the caller's controls and deletes them with itself.
        actions->setParent(this);
        controls->addWidget(actions);
    }
    corrector_ = new GradeCorrector(std::move(regrade), ControlSize::small, GradeCorrector::Expand::no, this);
    controls->addWidget(corrector_);
    unheard_ = new QLabel(this);
    unheard_->setObjectName("unheard");
    unheard_->setTextFormat(Qt::PlainText);
    unheard_->setFont(scaled(font(), 0.9, QFont::DemiBold));
    unheard_->setStyleSheet(QString("color:%1;").arg(Palette::warning().name()));
    controls->addWidget(unheard_);
    column->addLayout(controls);

    // The facts line turns "Just now" into minutes and hours at each new minute.
    auto* minute = new QTimer(this);
    connect(minute, &QTimer::timeout, this, [this, minute] {
        refreshFacts();
        // Replaces the shorter first wait with a full minute.
        minute->start(60000);
    });
    // The first wait ends at the next full minute of the clock: 45 seconds into a minute it is
    // 60000 - 45000 = 15000 ms.
    minute->start(60000 - static_cast<int>(QDateTime::currentMSecsSinceEpoch() % 60000));
    set(std::move(review));
}

void ReviewRow::set(ReviewShown review) {
    review_ = std::move(review);
    // Reads from review_, since the parameter has just been moved from.
    label_->set(review_.summary, review_.thumbnail, review_.heard);
    corrector_->setCurrent(review_.grade);
    // The corrector and the unheard mark share one place, so exactly one of them is shown.
    corrector_->setVisible(!review_.facts.unheard);
    unheard_->setVisible(review_.facts.unheard);
    unheard_->setText(unheardText());
    refreshFacts();
}

void ReviewRow::refreshFacts() { facts_->setText(factsLine(review_.facts, nowSeconds())); }

QString ReviewRow::factsText() const { return facts_->text(); }

void ReviewRow::paintStamp(QPainter* painter, QPoint at, QSize size) {
    if (this->size() != size) resize(size);
    // Runs the layout now instead of waiting for a posted event, so the painting and a later
    // gradeAt() both use the new size and contents.
    layout()->invalidate();
    layout()->activate();
    // Drawn through a picture of its own: rendering straight onto a painter
    // that is busy with another widget places the children off their spots.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Sized in device pixels to stay sharp: a 400×90 row at ratio 2 gets an 800×180 picture that
    // is still drawn as 400×90.
    QPixmap picture(size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    // Drawing only the children leaves out the row's own background, so what the painter already
    // holds shows through.
    render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->drawPixmap(at, picture);
}

// The point is relative to the row, not to the list: for a row painted at (0, 300), a click at y
// 380 is asked for as y 80. Gaps between buttons give none, and so does a row whose corrector is
// hidden, though its buttons still have geometry.
std::optional<Grade> ReviewRow::gradeAt(QPoint point) const {
    if (!corrector_->isVisibleTo(this)) return std::nullopt;
    for (int grade = 1; grade <= 4; ++grade) {
        QPushButton* button = corrector_->button(grade);
        if (QRect(button->mapTo(this, QPoint(0, 0)), button->size()).contains(point)) return Grade(grade);
    }
    return std::nullopt;
}

} // namespace vellorin
