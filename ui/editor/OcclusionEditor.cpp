/*
 * Shows which of two mask modes an occlusion field holds, lets the learner switch, and previews
 * the front picture under its masks. The field text, read through one callback and written through
 * the other, is the only record of the mode: choose writes it, then refresh reads it back into the
 * buttons, the explanation and the preview. The constructor refreshes once, then load looks for
 * the picture and decodes it on a pool thread. Its result lands in picture_ and looked_, the two
 * members that decide between spinner, picture and missing text.
 */
#include "ui/editor/OcclusionEditor.hpp"

#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/Renderer.hpp"
#include "core/media/ImageCodec.hpp"
#include "live/client/PoolTask.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/kit/WindowContent.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vellorin {

namespace {

// The first fills the asked mask, the second the other masks that stay covered, and the third
// outlines both.
const QColor targetColour = QColor::fromRgbF(1.0f, 0.922f, 0.635f);
const QColor coveredColour = QColor::fromRgbF(0.812f, 0.812f, 0.812f);
const QColor borderColour = QColor::fromRgbF(0.718f, 0.718f, 0.718f);

// Runs on a pool thread, so it touches no widget. An absent file, bytes that do not decode and a
// thrown standard exception all come back as a null image, which the editor shows as a missing
// picture.
QImage decodedPicture(const std::filesystem::path& file) {
    try {
        const std::optional<std::string> bytes = readFileIfExists(file);
        if (!bytes) return {};
        const std::optional<ImageCodec::Pixels> pixels = ImageCodec::pixels(*bytes, 1600);
        if (!pixels) return {};
        // This QImage only borrows the buffer of pixels, which dies on return, so copy() has to
        // take the bytes first. The stride is given because QImage otherwise expects rows padded
        // to 4 bytes: 5 pixels take 15 bytes here, not 16.
        return QImage(reinterpret_cast<const uchar*>(pixels->rgb.data()), pixels->width, pixels->height,
                      pixels->width * 3, QImage::Format_RGB888)
            .copy();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

OcclusionPreview::OcclusionPreview(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(uiText("This card's front, with its masks", "Le recto de cette carte, avec ses masques"));
}

// Hides QWidget::show() for this type; the stacked widget decides when the preview is visible. The
// asked value is compared with each mask's ord.
void OcclusionPreview::show(QImage picture, std::vector<OcclusionMask> masks, int64_t asked) {
    picture_ = std::move(picture);
    masks_ = std::move(masks);
    asked_ = asked;
    // The height hint follows the picture's proportions, so the layout must ask for it again.
    updateGeometry();
    update();
}

// A 1600 by 1200 picture gets 360 at width 480; at width 900 the 675 it would need is cut to 420.
// Without a picture the height is 0.
int OcclusionPreview::heightForWidth(int width) const {
    if (picture_.isNull() || picture_.width() <= 0) return 0;
    return std::min(420, int(double(width) * picture_.height() / picture_.width()));
}

QSize OcclusionPreview::sizeHint() const { return {480, heightForWidth(480)}; }

// Fits the picture into the widget from the top left corner. Under the 420 cap a 1600 by 1200
// picture in a 900 wide widget takes 560 by 420 and leaves the right side empty.
QRect OcclusionPreview::pictureRect() const {
    if (picture_.isNull()) return {};
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint(0, 0), fitted);
}

void OcclusionPreview::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect area = pictureRect();
    painter.drawImage(area, picture_);
    // Mask positions and sizes are fractions of the drawn picture: a left of 0.25 on a width of
    // 560 starts at 140.
    const double W = area.width(), H = area.height();
    for (const OcclusionMask& mask : masks_) {
        QColor fill;
        // The asked mask is tested first, so it keeps its own colour even when it also carries
        // occludeInactive. A mask that is neither is not drawn at all.
        if (mask.ord == asked_)
            fill = targetColour;
        else if (mask.occludeInactive)
            fill = coveredColour;
        else
            continue;
        // Each mask moves and turns the painter; without the restore below, the next one would
        // start from this one's position.
        painter.save();
        painter.translate(area.left() + W * mask.left, area.top() + H * mask.top);
        // Turning after the move makes the mask's top left corner the pivot, not its centre, which
        // is why the box begins at 0, 0.
        painter.rotate(mask.angle);
        const QRectF box(0, 0, W * mask.width, H * mask.height);
        // Each shape as the card draws it: an ellipse in its box, a polygon by its corners.
        QPainterPath shape;
        if (mask.shape == OcclusionMask::Shape::ellipse) {
            shape.addEllipse(box);
        } else if (mask.shape == OcclusionMask::Shape::polygon) {
            QPolygonF corners;
            // Corners are fractions of the mask's own box, not of the picture: x 0.5 in a box 100
            // wide is 50.
            for (const auto& [x, y] : mask.points) corners << QPointF(box.width() * x, box.height() * y);
            shape.addPolygon(corners);
            // Filling closes a path by itself but stroking does not; without this the last edge
            // has no border.
            shape.closeSubpath();
        } else {
            // The half pixel keeps the one pixel outline, which is centred on its path, inside the
            // box.
            shape.addRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter.fillPath(shape, fill);
        painter.setPen(QPen(borderColour, 1));
        painter.drawPath(shape);
        painter.restore();
    }
}

// Both callbacks must be ready to call, as refresh runs before the constructor ends; the model is
// kept by reference and must outlive the editor.
OcclusionEditor::OcclusionEditor(ReviewRecorder& model, BundleCard card, std::function<std::string()> occlusion,
                                 std::function<void(const std::string&)> setOcclusion, QWidget* parent)
    : QWidget(parent), model_(model), card_(std::move(card)), occlusion_(std::move(occlusion)),
      setOcclusion_(std::move(setOcclusion)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    title_ = new QLabel(this);
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    title_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(title_);

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    group_ = new QButtonGroup(this);
    // An exclusive group would insist on one checked button, but mixed masks need both unchecked.
    // A click on the checked button unchecks it until choose refreshes.
    group_->setExclusive(false);
    hideAll_ = new QPushButton(this);
    hideOne_ = new QPushButton(this);
    hideAll_->setObjectName("hideAll");
    hideOne_->setObjectName("hideOne");
    for (QPushButton* button : {hideAll_, hideOne_}) {
        button->setCheckable(true);
        group_->addButton(button);
        segments->addWidget(button);
    }
    segments->addStretch();
    column->addLayout(segments);
    connect(hideAll_, &QPushButton::clicked, this, [this] { choose(OcclusionMode::hideAll); });
    connect(hideOne_, &QPushButton::clicked, this, [this] { choose(OcclusionMode::hideOne); });

    explanation_ = new QLabel(this);
    explanation_->setObjectName("occlusionExplanation");
    explanation_->setWordWrap(true);
    explanation_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(explanation_);

    // The pages are picked by index in refresh: 0 spinner, 1 picture, 2 missing text. Keep the
    // order of the addWidget calls.
    preview_ = new QStackedWidget(this);
    auto* spinner = new QProgressBar(preview_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMinimumHeight(120);
    preview_->addWidget(spinner);
    picture_view_ = new OcclusionPreview(preview_);
    preview_->addWidget(picture_view_);
    missing_ = new QLabel(preview_);
    missing_->setObjectName("occlusionMissing");
    missing_->setWordWrap(true);
    missing_->setForegroundRole(QPalette::PlaceholderText);
    missing_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    preview_->addWidget(missing_);
    column->addSpacing(4);
    column->addWidget(preview_);
    refresh();
    load();
}

std::optional<OcclusionMode> OcclusionEditor::mode() const { return OcclusionMode::of(occlusion_()); }

void OcclusionEditor::choose(OcclusionMode mode) {
    // The owner must have stored the new text when this returns, since refresh reads it back at
    // once.
    setOcclusion_(mode.apply(occlusion_()));
    refresh();
}

QPushButton* OcclusionEditor::segment(OcclusionMode mode) const {
    return mode == OcclusionMode::hideAll ? hideAll_ : hideOne_;
}

// Without a store the answer is 1, which keeps the sentence about several cards out of the
// explanation. Deleted siblings do not count: three with one deleted give 2.
int OcclusionEditor::cardsFromPicture() const {
    const Store* store = model_.store();
    if (!store) return 1;
    int live = 0;
    for (const BundleCard& sibling : store->siblings(card_)) live += sibling.deleted ? 0 : 1;
    return live;
}

QString OcclusionEditor::explanation() const {
    const std::optional<OcclusionMode> current = mode();
    QString text =
        !current ? uiText("Some masks of this picture hide the others and some do not. Choose "
                                 "one mode for all of them.",
                                 "Certains masques de cette image cachent les autres et d’autres non. "
                                 "Choisis un seul mode pour tous.")
        : *current == OcclusionMode::hideAll
            ? uiText("Every other mask stays covered while you answer one, and after.",
                            "Tous les autres masques restent couverts pendant que tu réponds à l’un "
                            "d’eux, et après.")
            : uiText("Only the mask you are asked about is covered; the rest of the picture shows.",
                            "Seul le masque sur lequel porte la question est couvert ; le reste de "
                            "l’image est visible.");
    const int count = cardsFromPicture();
    if (count >= 2)
        text += inEnglish()
                    ? " It applies to all " + QString::number(count) + " cards of this picture."
                    : QString::fromUtf8(" Cela s’applique aux ") + QString::number(count) +
                          " cartes de cette image.";
    return text;
}

void OcclusionEditor::refresh() {
    title_->setText(uiText("Image Occlusion Mode", "Mode d’occlusion d’image"));
    hideAll_->setText(QString::fromStdString(std::string(OcclusionMode::hideAll.label())));
    hideOne_->setText(QString::fromStdString(std::string(OcclusionMode::hideOne.label())));
    const std::optional<OcclusionMode> current = mode();
    // An empty mode equals neither value, so both buttons are unchecked. setChecked emits no
    // clicked signal and so cannot lead back into choose.
    hideAll_->setChecked(current == OcclusionMode::hideAll);
    hideOne_->setChecked(current == OcclusionMode::hideOne);
    explanation_->setText(explanation());
    missing_->setText(
        uiText("The picture is not on this device yet, so its masks cannot be drawn here.",
                      "L’image n’est pas encore sur cet appareil ; ses masques ne peuvent pas être "
                      "affichés ici."));
    // Card ords count from 0 and mask ords from 1: ord 2 asks mask 3, and a card without an ord
    // asks mask 1.
    picture_view_->show(picture_, Renderer::occlusionMasks(occlusion_()), card_.ord.value_or(0) + 1);
    preview_->setCurrentIndex(!picture_.isNull() ? 1 : looked_ ? 2 : 0);
    fitPreview();
}

// A stacked widget sizes itself for its largest page, so the height is set by hand for the current
// one. The width counts as at least 200 because the first call comes before any layout.
void OcclusionEditor::fitPreview() {
    const int width = std::max(preview_->width(), 200);
    const int height = !picture_.isNull() ? std::max(60, picture_view_->heightForWidth(width))
                       : looked_          ? missing_->heightForWidth(width) + 4
                                          : 120;
    // Setting the height can bring another resize, which calls this again; the test ends that
    // round.
    if (preview_->height() != height) preview_->setFixedHeight(height);
}

void OcclusionEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitPreview();
}

// Takes the first front picture that has a file in the store. When none has one, the missing text
// shows at once and no task starts.
void OcclusionEditor::load() {
    const Store* store = model_.store();
    std::optional<std::filesystem::path> file;
    if (store)
        for (const std::string& name : Renderer::pictures(card_, Renderer::Side::front, *store))
            if ((file = store->mediaURL(name))) break;
    if (!file) {
        looked_ = true;
        refresh();
        return;
    }
    // The editor may be gone before decoding ends. Pointer and work go to the coroutine as
    // parameters, which live in its frame; captures would die with the temporary lambda at the
    // first suspension.
    QPointer<OcclusionEditor> self(this);
    auto work = [file = *file] { return decodedPicture(file); };
    // The task is named before it is awaited: a temporary inside co_await is destroyed twice by this compiler.
    [](QPointer<OcclusionEditor> self, auto work) -> QCoro::Task<> {
        auto decoding = runOnPool(*QThreadPool::globalInstance(), std::move(work));
        QImage picture = co_await decoding;
        if (!self) co_return;
        self->picture_ = std::move(picture);
        // Set even when the picture is null, so a failed decode ends the spinner and shows the
        // missing text.
        self->looked_ = true;
        self->refresh();
    }(self, std::move(work));
}

} // namespace vellorin
