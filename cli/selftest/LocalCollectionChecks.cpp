/*
 * Plays a phone that mirrors the shared bundle into its own folder, then takes the shared folder
 * through three states: deleted, holding a cut file, and holding an empty bundle. The steps depend
 * on their order, since each one starts from the mirror the first refresh made and compares with
 * counts or bytes read earlier. LocalCollection and SyncConfig hold process-wide switches that
 * decide where Store::load reads, so a guard object resets them when the function ends, by return
 * or by exception.
 */
#include "cli/selftest/LocalCollectionChecks.hpp"

#include "cli/command/Command.hpp"
#include "core/anki/EmptyBundle.hpp"
#include "core/anki/LocalCollectionRefresh.hpp"
#include "core/base/Files.hpp"
#include "core/collection/LocalCollection.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/sync/SyncManager.hpp"

#include <chrono>
#include <fstream>

namespace vellorin::CLI {

namespace fs = std::filesystem;

namespace {

constexpr double patience = 30;
// The upper limit for the cut file; a bundle under twice this size is cut to half instead.
constexpr size_t truncatedBytes = 4'000'000;

// Puts the process-wide settings back however the family ends.
struct Restore {
    // What the destructor restores: the path the caller gave, not an override read when the guard
    // was made.
    fs::path cloud;
    ~Restore() {
        LocalCollection::setPreferMirror(false);
        LocalCollection::setDirectoryOverride(std::nullopt);
        SyncConfig::setSyncRootOverride(cloud);
    }
};

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

void localCollectionChecks(const fs::path& root, const fs::path& cloud, SyncManager& sync, std::ostream& out) {
    const fs::path container = root / "phone-container";
    const fs::path shared = root / "phone-shared";
    fs::create_directories(container);
    fs::create_directories(shared);

    // Made before the first switch is touched, so that a failure at any later line still resets
    // them all.
    const Restore restore{cloud};
    LocalCollection::setPreferMirror(true);
    LocalCollection::setDirectoryOverride(container);

    const auto source = Store::locateBundle();
    // Counted while no mirror exists yet; it is the number the mirror must reach alone.
    if (!source) throw TestFailure("no bundle to mirror");
    // Every card the collection holds must still load from the mirror, however small it is.
    const size_t whole = Store::load(sync).cards.size();
    // The shared folder gets a copy, so the steps below can delete or damage it without touching
    // the source.
    fs::copy_file(*source, shared / "bundle.json", fs::copy_options::overwrite_existing);
    if (LocalCollection::isReady()) throw TestFailure("the mirror already exists");
    if (!LocalCollection::refresh(shared, patience) || !LocalCollection::isReady())
        throw TestFailure("the first refresh did not produce a mirror");
    if (Store::locateBundle() != LocalCollection::bundleURL())
        throw TestFailure("a load would still read the shared folder, not the mirror");
    // A return of false means nothing was adopted; the refusals further down are read from the
    // same value.
    if (LocalCollection::refresh(shared, patience)) throw TestFailure("an unchanged bundle was copied again");

    // The shared folder gone.
    fs::remove_all(shared);
    // The override now names the folder just deleted, so the load can't draw on `cloud` either.
    SyncConfig::setSyncRootOverride(shared);
    const Store alone = Store::load(sync);
    const size_t cards = alone.cards.size();
    if (cards != whole)
        throw TestFailure("with the shared folder gone, only " + std::to_string(cards) + " of " +
                          std::to_string(whole) + " cards");
    const Store::StudyQueue queue = StudyQueues(alone).studyQueue(std::nullopt, now(), StudyScope::all);
    // Either queue is enough; a collection may have no card in learning.
    if (queue.learning.empty() && queue.main.empty())
        throw TestFailure("with the shared folder gone, there is nothing to review");
    out << "  ✓ with the shared folder deleted, " << cards << " cards still load\n";

    // A half-synced bundle.
    fs::create_directories(shared);
    // Set back before the next loads, which again read with `cloud` as the sync root.
    SyncConfig::setSyncRootOverride(cloud);
    const std::string bundle = readFile(*source);
    {
        // A small collection is cut too: offered whole, it would be adopted, rightly.
        std::ofstream cut(shared / "bundle.json", std::ios::binary | std::ios::trunc);
        // A bundle of 10,000,000 bytes is cut to 4,000,000, and one of 600,000 to 300,000.
        cut << std::string_view(bundle).substr(0, std::min(bundle.size() / 2, truncatedBytes));
        // Flushed and tested because a failed write would leave some other file than the intended
        // half, and its refusal would prove nothing. The block closes the file before the refresh
        // reads it.
        if (!cut.flush()) throw FileError("Couldn't write " + (shared / "bundle.json").string());
    }
    if (LocalCollection::refresh(shared, patience)) throw TestFailure("a truncated bundle was adopted");
    const size_t after = Store::load(sync).cards.size();
    if (after != cards)
        throw TestFailure("a half-synced bundle damaged the working copy: " + std::to_string(cards) + " → " +
                          std::to_string(after) + " cards");
    out << "  ✓ a half-synced bundle is refused; the phone keeps the copy it can read\n";

    // Another collection in the shared folder.
    const std::string mirrored = readFile(*LocalCollection::bundleURL());
    writeFileAtomically(shared / "bundle.json", AnkiImport::emptyBundle());
    // The refusal alone is not enough: the mirror's bytes must also equal those read before the
    // other bundle was offered.
    if (LocalCollection::refresh(shared, patience) || readFile(*LocalCollection::bundleURL()) != mirrored)
        throw TestFailure("connecting another collection replaced the existing one");
    out << "  ✓ connecting another collection cannot replace this phone’s cards or history\n";
}

} // namespace vellorin::CLI
