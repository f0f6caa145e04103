#include "cli/Bench.hpp"

#include "core/base/Files.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <chrono>
#include <fmt/format.h>
#include <ostream>

namespace vellorin::Bench {
namespace {

// The label padded to 32 characters (not bytes: the arrow and the dash count once).
std::string padded(std::string_view label) {
    size_t characters = 0;
    for (unsigned char c : label)
        characters += (c & 0xC0) != 0x80;
    return std::string(label) + std::string(characters < 32 ? 32 - characters : 0, ' ');
}

template <class Work> auto timed(std::ostream& out, std::string_view label, Work work) {
    auto start = std::chrono::steady_clock::now();
    auto finish = [&] {
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        out << padded(label) << fmt::format("{:8.1f} ms", ms) << '\n' << std::flush;
    };
    if constexpr (std::is_void_v<decltype(work())>) {
        work();
        finish();
    } else {
        auto result = work();
        finish();
        return result;
    }
}

} // namespace

void run(std::ostream& out) { run(out, SyncManager::shared()); }

// Each step's result is dropped after its line: freeing it is no part of the step.
void run(std::ostream& out, SyncManager& sync) {
    auto bundle = Store::locateBundle();
    if (!bundle) {
        out << "no bundle\n";
        return;
    }
    out << "bundle: " << bundle->string() << '\n';
    std::string bytes = timed(out, "read bundle.json", [&] { return readFile(*bundle); });
    out << fmt::format("        {} MB\n", bytes.size() / 1'048'576);
    ReviewBundle decoded = timed(out, "decode → ReviewBundle", [&] { return ReviewBundle::decode(bytes); });
    bytes = std::string();
    // The imported cards' date texts, taken before the fold consumes the cards.
    std::vector<std::string> dates;
    dates.reserve(decoded.cards.size() * 2);
    for (const BundleCard& card : decoded.cards) {
        dates.push_back(card.state.due);
        if (card.state.last_review)
            dates.push_back(*card.state.last_review);
    }
    ContentStore content = timed(out, "ContentStore.load", [&] { return ContentStore::load(sync); });
    {
        auto notetypes = decoded.notetypes.value_or(std::map<std::string, NotetypeMeta>{});
        auto folded = timed(out, "fold content over cards",
                            [&] { return content.fold(std::move(decoded.cards), notetypes); });
    }
    {
        auto merged = timed(out, "merge the review logs", [&] { return sync.mergedEntries(0); });
    }
    out << fmt::format("        {} card dates\n", dates.size());
    timed(out, "read dates (fast)", [&] {
        for (const std::string& date : dates)
            if (!ISO::scan(date))
                (void)ISO::viaFormatter(date);
    });
    timed(out, "read dates (formatter)", [&] {
        for (const std::string& date : dates)
            (void)ISO::viaFormatter(date);
    });
    auto store = timed(out, "Store.load — all of it", [&] { return Store::load(sync); });
}

} // namespace vellorin::Bench
