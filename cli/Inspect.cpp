// The due queue listing, the card page dump and the memory-hook context.
#include "cli/Inspect.hpp"

#include "cli/command/Command.hpp"
#include "core/base/Json.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/CardImage.hpp"
#include "core/content/Renderer.hpp"
#include "core/media/WebCardImage.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"
#include "core/tutor/MnemonicStore.hpp"
#include "core/tutor/MnemonicText.hpp"

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <ostream>
#include <vector>

namespace vellorin::CLI {

namespace {

constexpr size_t listedCards = 5;
constexpr int64_t questionCharacters = 70;

double systemNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The load and every query of a command see one moment.
Store loadAt(double now) {
    return Store::load(SyncManager::shared(), {}, [now] { return now; });
}

// The same for a command that ends the process once it has printed: its Store
// is left to the process's end, which returns the memory at once, instead of
// being freed block by block (a large collection's is millions of blocks).
// The list keeps it reachable, so that a leak checker does not report it.
const Store& loadUntilExit(double now) {
    static auto* const kept = new std::vector<std::unique_ptr<const Store>>();
    return *kept->emplace_back(std::make_unique<const Store>(loadAt(now)));
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

const BundleCard* chosenCard(const Store& store, const std::optional<std::string>& cardWord) {
    if (cardWord) {
        if (auto id = signedDecimal(*cardWord)) return store.card(*id);
    }
    for (const BundleCard& card : store.cards)
        if (card.notetype == "Image Occlusion" && card.reviews > 0) return &card;
    return nullptr;
}

} // namespace

void printDue(const Store& store, double now, std::ostream& out) {
    const std::vector<const BundleCard*> queue = store.dueCards(now, std::nullopt, true, 0, std::nullopt);
    out << "Deck " << store.deck << ": " << queue.size() << " due (voice-eligible).\n";
    for (size_t index = 0; index < queue.size() && index < listedCards; ++index) {
        const BundleCard& card = *queue[index];
        // The queue holds only cards with a memory state.
        const double recall = store.schedulerFor(card).retrievability(store.states.at(card.cid), now);
        const std::string question = text::graphemePrefix(oneLine(card.spoken_question), questionCharacters);
        out << fmt::format("  r={:.2f}  {}…\n", recall, question);
    }
    if (queue.size() > listedCards) out << "  …\n";
}

void due(std::ostream& out) {
    const double now = systemNow();
    printDue(loadUntilExit(now), now, out);
}

bool printRender(const Store& store, const std::optional<std::string>& cardWord, std::ostream& out) {
    const BundleCard* card = chosenCard(store, cardWord);
    if (card == nullptr) {
        out << "card not found\n";
        return false;
    }
    out << "=== cid " << card->cid << " ord " << card->ord.value_or(-1) << " (" << card->notetype
        << ") FRONT ===\n";
    out << Renderer::html(*card, Renderer::Side::front, store) << '\n';
    out << "=== BACK ===\n";
    out << Renderer::html(*card, Renderer::Side::back, store) << '\n';
    return true;
}

void render(const std::vector<std::string>& words, std::ostream& out) {
    const Store& store = loadUntilExit(systemNow());
    // A script asking for a card that is not there is told so by the status, not only by the text.
    if (!printRender(store, words.empty() ? std::nullopt : std::optional<std::string>(words.front()), out))
        throw EndProcess{1};
}

void printMnemonicContext(const Store& store, const MnemonicStore& hooks, int64_t cardID, bool another,
                          std::ostream& out) {
    const BundleCard* card = store.card(cardID);
    if (!card) throw TestFailure("card not found");
    // Only the first picture is tried, as the coach does; one not on this device gives none.
    std::optional<std::string> image;
    if (const auto picture = CardImage::picture(*card))
        if (const auto file = store.mediaURL(*picture)) image = CardImage::answerSide(*card, *file, 1024);
    std::vector<std::string> avoid;
    if (another)
        if (const auto written = hooks.history.find(cardID); written != hooks.history.end()) avoid = written->second;
    const MnemonicContext context = MnemonicText::context(*card, store, avoid, image);
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& [name, value] : context.fields) fields.push_back({{"name", name}, {"value", value}});
    nlohmann::json images = nlohmann::json::array();
    if (context.image)
        images.push_back(base64(*context.image));
    const nlohmann::json object = {
        {"cardID", std::to_string(cardID)},
        {"deck", context.deck},
        {"notetype", context.notetype},
        {"question", context.question},
        {"answer", context.answer},
        {"fields", fields},
        {"lapses", context.lapses},
        {"priorReviews", context.priorReviews},
        {"avoid", context.avoid},
        {"isOcclusion", context.isOcclusion},
        {"images", images},
        {"language", inEnglish() ? "en" : "fr"},
    };
    out << writeJson(object, SlashEscaping::escaped) << '\n';
}

void mnemonicContext(int64_t cardID, bool another, std::ostream& out) {
    const Store& store = loadUntilExit(systemNow());
    printMnemonicContext(store, MnemonicStore::load(SyncManager::shared()), cardID, another, out);
}

void backup(std::ostream& out) {
    const BackupState state = SyncManager::shared().push();
    printBackup(state, out);
    // Nothing backed up (no shared folder, a push that failed) is a failure to whoever ran it.
    if (!state.healthy) throw EndProcess{1};
}

void printBackup(const BackupState& state, std::ostream& out) {
    out << "backed up " << state.entriesBackedUp << " reviews -> "
        << (state.destination ? state.destination->string() : std::string("nowhere")) << '\n';
    out << "healthy: " << (state.healthy ? "true" : "false");
    if (state.message) out << " — " << *state.message;
    out << '\n';
}

} // namespace vellorin::CLI
