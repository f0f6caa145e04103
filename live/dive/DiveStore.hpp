// The stored conversations: one DiveRecord per line of this device's
// "dives.jsonl", and the other devices' copies in the shared folder
// ("devices/<id>.dives.jsonl"), merged once each and grouped by card.
//
// The file is only ever appended to, one line in one write. A line that does
// not read as a record (a torn last line of another device's copy, say) is
// skipped and counted; it never stops the rest from loading.
#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

class SyncManager;

struct DiveTurn {
    std::string role; // "teacher" or "learner"
    std::string text;
    bool operator==(const DiveTurn&) const = default;
};

struct DiveRecord {
    double ts = 0;
    std::string iso;
    int64_t card_id = 0;
    int64_t seconds = 0;
    std::vector<DiveTurn> turns;
    std::string ended_by;
    std::optional<std::string> model;
    std::optional<bool> walk;

    // ts as the shortest text that reads back the same, "|", the card id.
    std::string id() const;
    // One compact line, keys sorted, without its line feed.
    std::string encoded() const;
    // Throws JsonReadError.
    static DiveRecord decoded(std::string_view line);
    bool operator==(const DiveRecord&) const = default;
};

struct DiveStore {
    std::filesystem::path url;
    std::map<int64_t, std::vector<DiveRecord>> byCard;
    // Lines that did not read as a record, over every file loaded.
    int64_t unreadableLines = 0;

    static DiveStore load(const SyncManager& sync);
    static DiveStore load(const std::filesystem::path& own, const std::optional<std::filesystem::path>& devices);

    // Appends the record's line, then adds it to its card. Throws SyncError.
    void add(const DiveRecord& record);
    // The learner's words in the last two earlier conversations about the card.
    std::vector<std::string> memory(int64_t cardID) const;
    // The card's conversations, oldest first; empty when it has none.
    const std::vector<DiveRecord>& conversations(int64_t cardID) const;
};

// The application's conversations: the store, replaced on every collection
// load, and the hook told after each conversation written.
class DiveLibrary : public QObject {
    Q_OBJECT
public:
    explicit DiveLibrary(DiveStore store, QObject* parent = nullptr);
    // Over the process-wide sync manager.
    static std::shared_ptr<DiveLibrary> loaded();

    const DiveStore& store() const { return store_; }
    void setStore(DiveStore store);
    std::function<void()> wrote;

    // Adds the record; a failure is logged, never thrown.
    void record(const DiveRecord& record);

signals:
    void changed();

private:
    DiveStore store_;
};

} // namespace vellorin
