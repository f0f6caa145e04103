// The run of one `cards` word, shared by the files of its word families:
// reading (CardsRead.cpp), writing one note (CardsWrite.cpp), importing a file
// (CardsImport.cpp) or a JSON batch (CardsBatch.cpp), and decks
// (CardsDecks.cpp). What every word uses lives in CardsCLI.cpp.
#pragma once

#include "cli/CardsOptions.hpp"
#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorin {
struct ContentRecord;
struct Store;
}

namespace vellorin::CardsCLI {

std::string idText(int64_t id);
// The answer as printed: with "collection" and "scratch", texts made UTF-8.
std::string answerText(nlohmann::json answer);

struct Run {
    using json = nlohmann::json;

    const Options& options;
    std::ostream& out;
    std::istream& in;

    // Shared by every word (CardsCLI.cpp)
    void emit(json answer);
    Store load();
    std::string device() const;
    std::string push();
    // One append holds every line of the edit, so a failure leaves all of it or none.
    void append(std::vector<ContentRecord> lines, const Store& store);
    std::optional<int64_t> cardID() const;
    const BundleCard& card(const Store& store);
    static std::string expandHome(const std::string& path);

    // Reading (CardsRead.cpp)
    void decks();
    void notetypes();
    void list();
    void get();
    void stats();
    // A zone the platform knows by name, else an offset such as "+03:00" or "-5".
    static std::optional<std::string> timeZone(const std::string& text);

    // Writing one note (CardsWrite.cpp)
    void add();
    void edit();
    void setDeleted(bool deleted);
    // A cloze note without a deletion would make no card at all.
    static void checkCloze(const NotetypeMeta& meta, const FieldMap& fields);
    // A picture or sound goes into a field the note type has, never a new one.
    static void checkImageFields(const std::vector<std::pair<std::string, std::string>>& images,
                                 const NotetypeMeta& meta);

    // `import`: which reader a file goes to (CardsImport.cpp)
    void importCards();
    // A workbook of a spreadsheet program, by its name or by its container.
    static bool spreadsheet(const std::string& extension, std::string_view bytes);
    // With `read` off, only checks that it could be read.
    std::string readInput(const std::string& name, bool read = true);

    // The JSON batch (CardsBatch.cpp)
    struct BatchItem {
        std::string deck;
        int64_t notetypeID = 0;
        NotetypeMeta meta;
        FieldMap fields;
        std::vector<std::pair<std::string, std::string>> images;
    };
    BatchItem batchItem(const json& object, const Store& store);
    // The batch is written in one append at the end, as a CSV import is: reloading the
    // collection after every card cost a whole load per card. A card that repeats one
    // added earlier in the same batch first writes what is pending and reloads, so that
    // it is answered as before, with the earlier card found in the collection.
    void importBatch(const std::string& bytes, Store store);

    // Decks (CardsDecks.cpp)
    std::optional<std::string> deckName() const;
    void deckNew();
    void deckRename();
    void deckDelete();
    void deckOptions();
    static void requireDeck(const Store& store, const std::string& name);
};

} // namespace vellorin::CardsCLI
