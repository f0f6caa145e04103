// The "Add cards" sheet: one source (a file, notes typed or pasted, a topic or
// notes the tutor service drafts into cards) becomes one add-cards session,
// which the options pane adjusts; Import writes it, Undo takes it back, and
// the report says what happened.
//
// Screens: start (no session) -> options (a session) -> report (written).
// Nothing reaches the collection before Import: reading a file, reading notes
// and planning only build the session. Reading, planning and writing run off
// the main thread with a progress line; a result that arrives after the
// sheet is gone is dropped (a package it unpacked is removed). A failed write
// keeps the options pane and its session for another try; lines that reached
// the log before a failed reload are not written again by the retry.
#pragma once

#include "core/csv/AnkiDeckImport.hpp"
#include "core/csv/CSVImportWritten.hpp"
#include "live/cards/CSVImportSession.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vellorin {

class AppModel;
class DiscardGuard;

class CSVImportView : public QWidget {
    Q_OBJECT
public:
    using Generator = std::function<QCoro::Task<VeruduvaClient::GeneratedDeck>(
        std::string source, std::optional<std::string> deck, int count, std::string language)>;
    using LinkOpener = std::function<void(const QUrl&)>;

    // `deck`: the deck the sheet is opened for (a starter deck counts as none);
    // `onImported` runs after each import and undo; `dismiss` closes the sheet.
    CSVImportView(AppModel& model, std::optional<std::string> deck, std::optional<std::filesystem::path> initialFile,
                  std::function<void()> onImported, std::function<void()> dismiss, QWidget* parent = nullptr);
    ~CSVImportView() override;

    // The address the shared-decks link opens.
    static QUrl sharedDecksURL();
    // The open panel's name filters, in the order offered.
    static QStringList fileTypes();

    void setGenerator(Generator generator) { generate_ = std::move(generator); }
    void setLinkOpener(LinkOpener opener) { openLink_ = std::move(opener); }

    // The sources.
    void open(const std::filesystem::path& file);
    void previewPastedNotes();
    void generateWithAI();
    void generateFromText(std::string text, std::string sourceName, std::optional<std::string> fallbackDeck);
    void pasteFromClipboard();
    // Writing and taking back.
    QCoro::Task<void> commit();
    QCoro::Task<void> undo();

    enum class Page { start, options, report };
    Page page() const;
    // Reading, planning, drafting or writing is under way.
    bool busy() const;
    // Whether closing now would lose notes typed or pasted and not imported.
    bool hasUnsavedNotes() const;
    bool generating() const { return generating_; }
    CSVImportSession* session() const { return session_; }
    const std::optional<CSVImport::Written>& written() const { return written_; }
    bool undone() const { return undone_; }
    const std::optional<std::string>& error() const { return error_; }
    bool walkNew() const { return walkNew_; }
    const std::optional<AnkiDeckImport::LoadedPackage>& loadedPackage() const { return package_; }

    QSize sizeHint() const override { return {620, 700}; }

signals:
    // The page, the busy state, the error or the session changed.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What reading a source gave: a session to make, or text to draft cards from.
    struct Opened {
        std::optional<CSVImportSession::Prepared> prepared;
        std::optional<AnkiDeckImport::LoadedPackage> package;
        struct Draft {
            std::string text;
            std::string sourceName;
            std::optional<std::string> fallbackDeck;
        };
        std::optional<Draft> draft;
        bool notesUnreadable = false;
    };
    using Reader = std::function<Opened()>;
    QCoro::Task<void> read(Reader reader);
    QCoro::Task<void> runGeneration(std::string text, std::string sourceName, std::optional<std::string> fallbackDeck,
                                    std::shared_ptr<const Store> store);
    void takeSession(CSVImportSession::Prepared prepared);
    void dropPackage();
    std::optional<std::string> sheetDeck() const;
    void setError(std::optional<std::string> text);
    void setBusy(QString what);

    // Drawing.
    QWidget* buildStart();
    QWidget* buildOptions();
    QWidget* buildReport();
    void showPage();
    void redrawSoon();
    void refreshControls();
    void confirmUndo();

    AppModel& model_;
    std::optional<std::string> deck_;
    std::optional<std::filesystem::path> initialFile_;
    std::function<void()> onImported_;
    std::function<void()> dismiss_;
    Generator generate_;
    LinkOpener openLink_;

    bool opened_ = false;
    CSVImportSession* session_ = nullptr;
    std::optional<AnkiDeckImport::LoadedPackage> package_;
    bool generating_ = false;
    bool walkNew_ = true;
    std::optional<CSVImport::Written> written_;
    bool undone_ = false;
    std::optional<std::string> error_;
    // Reading a source or writing: what the progress line says; empty when idle.
    QString busyWith_;
    // A commit whose lines reached the log but whose reload failed: the retry writes these again (the log keeps them once).
    struct Attempt {
        CSVImport::Written written;
        std::shared_ptr<const std::vector<ContentRecord>> lines;
    };
    std::optional<Attempt> attempt_;
    // Whether the last finished plan adds or updates something; a replan leaves it as it was.
    bool importable_ = false;
    uint64_t readGeneration_ = 0;
    bool redrawPending_ = false;

    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* form_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QWidget* start_ = nullptr;
    QWidget* pane_ = nullptr; // the options pane or the report, rebuilt
    QLineEdit* deckName_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QPushButton* chooseFile_ = nullptr;
    QPushButton* paste_ = nullptr;
    QPushButton* readAsWritten_ = nullptr;
    QPushButton* generateButton_ = nullptr;
    QProgressBar* generatingBar_ = nullptr;
    QLabel* progressText_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    DiscardGuard* guard_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* done_ = nullptr;
};

} // namespace vellorin
