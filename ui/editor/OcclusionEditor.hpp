// The mode of an image occlusion note, chosen in the card editor: the other
// masks stay covered while one is asked (hide all) or show (hide one), with
// the front picture previewed under its masks as this card covers it. Only
// the mode flags of the "Occlusion" field change, and only in the editor's
// draft until it saves.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/OcclusionMask.hpp"

#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace vellorin {

class ReviewRecorder;

// The picture with the masks this card draws.
class OcclusionPreview : public QWidget {
public:
    explicit OcclusionPreview(QWidget* parent = nullptr);
    void show(QImage picture, std::vector<OcclusionMask> masks, int64_t asked);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect pictureRect() const;
    QImage picture_;
    std::vector<OcclusionMask> masks_;
    int64_t asked_ = 1;
};

class OcclusionEditor : public QWidget {
public:
    OcclusionEditor(ReviewRecorder& model, BundleCard card, std::function<std::string()> occlusion,
                    std::function<void(const std::string&)> setOcclusion, QWidget* parent = nullptr);

    // Redraws from the field text and the loaded collection.
    void refresh();
    std::optional<OcclusionMode> mode() const;
    void choose(OcclusionMode mode);
    QString explanation() const;
    bool looked() const { return looked_; }
    bool hasPicture() const { return !picture_.isNull(); }

    QPushButton* segment(OcclusionMode mode) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void load();
    void fitPreview();
    int cardsFromPicture() const;

    ReviewRecorder& model_;
    BundleCard card_;
    std::function<std::string()> occlusion_;
    std::function<void(const std::string&)> setOcclusion_;
    QImage picture_;
    bool looked_ = false;
    QLabel* title_ = nullptr;
    QPushButton* hideAll_ = nullptr;
    QPushButton* hideOne_ = nullptr;
    QButtonGroup* group_ = nullptr;
    QLabel* explanation_ = nullptr;
    QStackedWidget* preview_ = nullptr;
    OcclusionPreview* picture_view_ = nullptr;
    QLabel* missing_ = nullptr;
};

} // namespace vellorin
