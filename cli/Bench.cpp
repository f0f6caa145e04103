#include "cli/Bench.hpp"

#include "core/base/Files.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/collection/StoreError.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/Store.hpp"
#include "core/store/StoreLoader.hpp"
#include "core/sync/SyncManager.hpp"

#include <chrono>
#include <fmt/format.h>
#include <cerrno>
#include <sstream>
#include <vector>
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

// Each step is the load's own work, on the load's own paths, so the steps add
// up to the whole load (less what the load overlaps: it decodes the bundle
// beside the logs). The fold and the replay are stages of one build, timed
// through its stage hook; the merge runs before them, as the build needs it,
// and its line is printed where it has always stood.
void run(std::ostream& out, SyncManager& sync) {
    auto bundlePath = Store::locateBundle();
    if (!bundlePath) {
        out << "no bundle\n";
        return;
    }
    out << "bundle: " << bundlePath->string() << '\n';
    // Read as the decoder reads it, block by block, never held whole.
    std::uint64_t size = timed(out, "read bundle.json", [&] {
        const FileDescriptor fd = openForReading(*bundlePath);
        if (fd.get() < 0) throw FileError("Couldn't open " + bundlePath->string() + ": " + systemErrorText(errno), errno);
        std::vector<char> block(256 * 1024);
        std::uint64_t total = 0;
        for (ssize_t got; (got = readAt(fd.get(), block.data(), block.size(), total)) != 0;) {
            if (got < 0) throw FileError("Couldn't read " + bundlePath->string() + ": " + systemErrorText(errno), errno);
            total += static_cast<std::uint64_t>(got);
        }
        return total;
    });
    out << fmt::format("        {} MB\n", size / 1'048'576);
    ReviewBundle decoded = timed(out, "decode → ReviewBundle", [&] { return readBundle(*bundlePath); });
    // The imported cards' date texts, taken before the fold consumes the cards.
    std::vector<std::string> dates;
    dates.reserve(decoded.cards.size() * 2);
    for (const BundleCard& card : decoded.cards) {
        dates.push_back(card.state.due);
        if (card.state.last_review)
            dates.push_back(*card.state.last_review);
    }
    ContentStore content = timed(out, "ContentStore.load", [&] { return ContentStore::load(sync); });

    StoreLoader::Inputs inputs;
    inputs.bundleURL = *bundlePath;
    inputs.logURL = sync.config.localLogURL;
    inputs.logs = &sync;
    inputs.now = StoreLoader::systemNow();
    std::ostringstream mergeLine;
    MergedReviews reviews = timed(mergeLine, "merge the review logs",
                                  [&] { return std::move(sync.mergedReviews(0).reviews); });
    {
        auto mark = std::chrono::steady_clock::now();
        const auto lap = [&](std::string_view label) {
            auto now = std::chrono::steady_clock::now();
            double ms = std::chrono::duration<double, std::milli>(now - mark).count();
            out << padded(label) << fmt::format("{:8.1f} ms", ms) << '\n' << std::flush;
            mark = now;
        };
        inputs.stageEnded = [&](std::string_view stage) {
            if (stage == "fold") {
                lap("fold content over cards");
                out << mergeLine.str() << std::flush;
            } else if (stage == "replay") {
                lap("replay the reviews");
            }
        };
        try {
            Store built = StoreLoader::build(std::move(decoded), content, std::move(reviews), inputs);
        } catch (const StoreError& error) {
            // A date no reader takes stops the run at the date readings, which
            // read the same texts; the build meets it first.
            if (error.kind() != StoreError::Kind::badDate) throw;
            out << mergeLine.str() << std::flush;
        }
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
