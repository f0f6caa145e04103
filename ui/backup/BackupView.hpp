// The "Backup & sync" pane: whether this computer's reviews are safe and
// shared, the devices that take part, the phone-sized copy of the pictures,
// the export back to Anki, and the troubleshooting tools (the folder, the
// snapshots, support, the review exports and the restore).
//
// The pane owns no data: it shows what the app model publishes and calls it
// for every action. Long actions (the phone pack, an Anki export, a restore)
// run off the main thread, one at a time (`busy`), each leaving its outcome
// as one sentence in `notice`; the pack and the export can be stopped, and a
// stopped export leaves no file under the chosen name. A restore asks first.
#pragma once

#include "core/anki/AnkiExport.hpp"

#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>

class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace vellorin {

class AppModel;

class BackupView : public QWidget {
    Q_OBJECT
public:
    // Asks where to save a file proposed under `name`; none: cancelled.
    using SaveChooser = std::function<std::optional<std::filesystem::path>(const QString& name)>;
    // Shows a file or folder in the file manager, or opens an address.
    using Opener = std::function<void(const QUrl& url)>;
    // Asks for a folder, starting at `from` when there is one; none: cancelled.
    using FolderChooser = std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>& from)>;

    explicit BackupView(AppModel& model, QWidget* parent = nullptr);

    void setSaveChooser(SaveChooser chooser) { chooseSave_ = std::move(chooser); }
    void setOpener(Opener opener) { open_ = std::move(opener); }
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

    enum class ReviewFormat { json, csv };
    // The actions, as the pane's buttons start them.
    QCoro::Task<void> buildMediaPack();
    QCoro::Task<void> exportForAnki();
    QCoro::Task<void> exportReviews(ReviewFormat format);
    // Asks, then restores.
    void askToRestore();
    QCoro::Task<void> restore();
    // Stops the running pack build or Anki export.
    void stop();
    // Asks for the shared folder and keeps it in the setting "syncDir", then syncs with it.
    void chooseSharedFolder();
    // Saves the problem report and says where; with a support address, also starts a message to it.
    void reportProblem();

    bool busy() const { return busy_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<std::string>& exportProgress() const { return exportProgress_; }

    // "veruduva-<local date>.<extension>", the review CSV "veruduva-reviews-<date>.csv".
    static QString proposedName(const QString& stem, const QString& extension);

signals:
    // The pane was drawn again.
    void redrawn();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redrawSoon();
    // Whether the collection can be exported, found on the pool; the pane is drawn again with it.
    void checkReadiness();
    void redraw();
    void setBusy(bool busy);
    void setNotice(std::string text);
    QWidget* statusBlock();
    QWidget* deviceList();
    QWidget* phonePictures();
    QWidget* ankiExport();
    QWidget* troubleshooting();

    AppModel& model_;
    SaveChooser chooseSave_;
    Opener open_;
    FolderChooser chooseFolder_;
    bool busy_ = false;
    std::optional<std::string> notice_;
    bool showDetails_ = false;
    AnkiExport::Format exportFormat_ = AnkiExport::Format::colpkg;
    bool exportMedia_ = true;
    std::optional<std::string> exportProgress_;
    std::shared_ptr<std::atomic<bool>> exportStop_;
    bool appeared_ = false;
    bool redrawPending_ = false;
    bool checkingReadiness_ = false;
    std::optional<AnkiExport::Readiness> checkedReadiness_;

    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QTimer* minute_ = nullptr;
};

} // namespace vellorin
