// The pictures of the card being asked: the question side's while it is
// asked and answered, the answer side's once it is graded. The loader follows
// the walk's picture moment, decodes the side's pictures on the thread pool
// as thumbnails of at most 2,048 pixels, and hands them to the screen; a newer
// moment makes the older decode's pictures be dropped, so a card's pictures
// never reach the screen once another card is asked. The grid draws them in
// the arrangement that shows them best.
#pragma once

#include "core/store/Store.hpp"
#include "live/walk/TutorEngine.hpp"

#include <QImage>
#include <QObject>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct WalkPicture {
    std::string name;
    QImage image;
};

struct ShownPictures {
    std::vector<std::string> names;    // the side's pictures
    std::vector<WalkPicture> pictures; // those that could be decoded, in the order of names
};

class WalkPictureLoader : public QObject {
    Q_OBJECT
public:
    using FileFor =
        std::function<std::optional<std::filesystem::path>(const std::string& name, const Store&)>;
    using CurrentCard = std::function<std::optional<BundleCard>()>;
    using StoreNow = std::function<const Store*()>;

    WalkPictureLoader(CurrentCard current, StoreNow store, FileFor file, QObject* parent = nullptr);

    // The moment to show (none: clear). An unchanged moment does nothing.
    void setMoment(std::optional<TutorEngine::PictureMoment> moment);
    const ShownPictures& shown() const { return shown_; }
    // The loader is idle: no decode is running.
    bool settled() const { return running_ == 0; }

    // Decodes each name's file in order, skipping what cannot be read; safe off the main thread.
    static std::vector<WalkPicture> decode(const std::vector<std::string>& names,
                                           const std::vector<std::optional<std::filesystem::path>>& files);

signals:
    void shownChanged();

private:
    QCoro::Task<> show(std::optional<TutorEngine::PictureMoment> moment, uint64_t generation);
    void put(std::vector<std::string> names, std::vector<WalkPicture> pictures);

    CurrentCard current_;
    StoreNow store_;
    FileFor file_;
    std::optional<TutorEngine::PictureMoment> moment_;
    bool started_ = false;
    uint64_t generation_ = 0;
    int running_ = 0;
    ShownPictures shown_;
};

class PictureGridView : public QWidget {
public:
    explicit PictureGridView(QWidget* parent = nullptr);
    void setPictures(std::vector<WalkPicture> pictures);
    const std::vector<WalkPicture>& pictures() const { return pictures_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<WalkPicture> pictures_;
};

} // namespace vellorin
