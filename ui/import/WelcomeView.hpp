// The welcome flow: how this device gets its collection. With purpose
// firstCollection it fills the window while there is none: an Anki export
// (picked or dropped), the starter deck in the learner's language, an empty
// collection (alone, or for the add-cards sheet to fill from notes), or the
// collection that other devices keep in the shared folder. With purpose
// replacing it sits in a sheet and brings an Anki export in place of a
// collection made here, which is set aside on the device.
//
// States: choosing -> (picking) -> busy -> staged (a summary waits for
// confirmation) -> busy -> finished (onReady runs; the caller takes the view
// away). A package is staged off the main thread; everything else runs on it.
// Every failure ends as the text under the controls and leaves the state
// before it: a failed adoption keeps the summary, a failed start the choices.
// A staged collection that is not adopted is removed when another staging
// begins, another export is chosen or the view goes; one whose staging ends
// after the view went is removed too. The learner's export is only read.
#pragma once

#include "core/anki/AnkiImport.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/app/LanguageWatch.hpp"
#include "live/client/AppFunnel.hpp"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>

class QButtonGroup;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vellorin {

class WelcomeView : public QWidget {
    Q_OBJECT
public:
    enum class Purpose { firstCollection, replacing };
    using OnReady = std::function<QCoro::Task<void>()>;
    // How a start without Anki makes the collection in the support folder.
    using Action = std::function<void(const std::filesystem::path& support)>;

    WelcomeView(Purpose purpose, std::optional<std::filesystem::path> incoming, OnReady onReady,
                QWidget* parent = nullptr);
    ~WelcomeView() override;

    // Stages a package (ignored while busy).
    void prepare(const std::filesystem::path& url);
    // Installs the staged collection, or replaces the current one with it.
    void adopt();
    // The starts without Anki.
    void sample();
    void startWithNotesOrPDF();
    void empty();
    void fromSharedFolder();
    // Drops the staged collection and opens the file picker.
    void chooseDifferentExport();
    // The language of the starter block; sets the teacher language at once.
    void setLanguage(TeacherLanguage language);
    // The first of the dropped files that is an Anki package, staged; false when none is.
    bool dropFiles(const std::vector<std::filesystem::path>& files);

    Purpose purpose() const { return purpose_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<PreparedCollection>& prepared() const { return prepared_; }
    TeacherLanguage language() const { return language_; }
    bool dropTargeted() const { return dropTargeted_; }

    // The file picker; tests put their own in its place. It calls back with
    // the chosen file, or with none after a failure text or a cancel.
    using Picker = std::function<void(QWidget* over, std::function<void(std::optional<std::filesystem::path>)>)>;
    void setPicker(Picker picker) { picker_ = std::move(picker); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();
    void start(Action action, std::optional<AppFunnel::Event> event);
    void pick();
    void setBusy(bool busy);
    void removeStaged();
    void setDropTargeted(bool targeted);

    Purpose purpose_;
    std::optional<std::filesystem::path> incoming_;
    OnReady onReady_;
    Picker picker_;

    bool busy_ = false;
    std::optional<std::string> error_;
    std::optional<PreparedCollection> prepared_;
    TeacherLanguage language_;
    bool dropTargeted_ = false;
    bool incomingStaged_ = false;
    // The shared folder's collection file, when other devices keep one there.
    std::optional<std::filesystem::path> shared_;

    QVBoxLayout* column_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* importSection_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QLabel* importHint_ = nullptr;
    QWidget* withoutAnki_ = nullptr;
    QPushButton* starterButton_ = nullptr;
    QLabel* starterCaption_ = nullptr;
    QLabel* languageLabel_ = nullptr;
    QButtonGroup* languageButtons_ = nullptr;
    QPushButton* notesButton_ = nullptr;
    QPushButton* emptyButton_ = nullptr;
    QWidget* sharedBlock_ = nullptr;
    QPushButton* sharedButton_ = nullptr;
    QLabel* sharedCaption_ = nullptr;
    QFrame* summary_ = nullptr;
    QLabel* summaryTitle_ = nullptr;
    QLabel* summaryCards_ = nullptr;
    QLabel* summaryReviews_ = nullptr;
    QPushButton* adoptButton_ = nullptr;
    QPushButton* otherButton_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* footnote_ = nullptr;
    QLabel* footnoteText_ = nullptr;
    QWidget* outline_ = nullptr;
    std::optional<LanguageWatch> languageWatch_;
};

} // namespace vellorin
