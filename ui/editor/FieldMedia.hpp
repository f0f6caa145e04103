// The pictures and sounds of one note field under its text: picture
// thumbnails made in the background, sound chips, a remove button on each,
// and each one draggable onto another field as a FieldAttachment.
#pragma once

#include <QByteArray>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QVBoxLayout;

namespace vellorin {

class ReviewRecorder;

// One media file of one field, as a drag between fields carries it.
struct FieldAttachment {
    std::string field;
    std::string name;
    friend bool operator==(const FieldAttachment&, const FieldAttachment&) = default;

    // The project's own drag type; the payload is compact JSON {"field","name"}.
    static const char* mimeType();
    QByteArray encoded() const;
    static std::optional<FieldAttachment> decoded(const QByteArray& bytes);
};

// What a field box takes from a drop.
struct DroppedMedia {
    enum class Kind { bytes, moved };
    Kind kind = Kind::bytes;
    std::string data;
    std::string ext;
    FieldAttachment attachment;

    // In order: picture and sound files, PNG, JPEG and TIFF data, a moved attachment.
    static std::vector<DroppedMedia> from(const QMimeData& mime);
};

class FieldMedia : public QWidget {
public:
    FieldMedia(ReviewRecorder& model, QWidget* parent = nullptr);

    std::function<void(const std::string& name)> remove;

    // Shows the names (repeats once) of `field`; loads the thumbnails not loaded yet.
    void show(const std::string& field, const std::vector<std::string>& names);
    const std::vector<std::string>& unique() const { return unique_; }
    // Thumbnails loaded so far: JPEG bytes and width / height.
    struct Picture {
        QByteArray data;
        double ratio = 1;
    };
    const std::map<std::string, Picture>& pictures() const { return pictures_; }

private:
    void rebuild();
    void load();
    QWidget* tile(const std::string& name);

    ReviewRecorder& model_;
    std::string field_;
    std::vector<std::string> unique_;
    std::map<std::string, Picture> pictures_;
    QVBoxLayout* column_ = nullptr;
    std::string loadedKey_;
};

} // namespace vellorin
