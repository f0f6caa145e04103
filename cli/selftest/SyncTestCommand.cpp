// The sync self-test: its sandbox, overrides, fixtures and the 28 checks.
#include "cli/selftest/SyncTestCommand.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/log/DeviceRecord.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/SyncClock.hpp"
#include "core/store/ReviewExport.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <set>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<ReviewLogEntry>;

// Review timestamps, file dates and the run's `now` are all measured on this scale, fractional
// seconds since the Unix epoch.
double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ReviewLogEntry entry(double ts, int64_t grade, int64_t card) { return SelfTest::spokenReview(ts, grade, card); }

// The run's managers wait on this clock. Nothing reaches the sandbox while a settle pauses, so a pause
// passes at once; the time it stands for still runs the clock on, against the settle's patience.
class PassingClock final : public SyncClock {
public:
    // The skipped pauses are added to the real clock, so both real work and pretended waiting use
    // up a settle's patience. After one sleep of 2 seconds this reads about 2 seconds ahead of the
    // system clock.
    double now() override { return system.now() + passed.load(); }
    void sleep(double seconds) override {
        if (seconds > 0) passed.store(passed.load() + seconds);
    }

private:
    SystemSyncClock system;
    std::atomic<double> passed = 0;
};

// One JSON line per entry, each closed by a newline; an empty list gives an empty text. The same
// bytes serve as a log on disk and as a scripted delivery.
std::string encoded(const Entries& entries) {
    std::string text;
    for (const auto& review : entries)
        text += encodeJsonLine(review) + "\n";
    return text;
}

// Replaces the whole file, so a test can also shorten or swap a log, which an append could not do.
void write(const Entries& entries, const fs::path& file) {
    writeFileAtomically(file, encoded(entries), 0600);
}

// The entries a log reads into; none when missing, unreadable or a placeholder.
Entries readEntries(const fs::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists(file);
    } catch (const FileError&) {
        return {};
    }
    // A missing or damaged log counts as zero entries, so a check that expects three of them fails
    // on damage instead of passing over it.
    if (!bytes) return {};
    ReviewLog::LogRead read = ReviewLog::parse(*bytes, file.filename().string());
    return read.kind == ReviewLog::LogRead::Kind::readable ? std::move(read.entries) : Entries{};
}

std::string sandboxName() {
    std::random_device random;
    // Eight hex digits and the terminating null fill the nine bytes exactly; the zero padding
    // keeps the length fixed, so 0x1A2B becomes 00001A2B.
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08X", static_cast<unsigned>(random()));
    return std::string("vellorin-synctest-") + suffix;
}

// The first `count` characters (not bytes) of a UTF-8 text.
std::string leading(const std::string& text, size_t count) {
    // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so a cut never
    // falls inside a character. With "aéb" and a count of 2, `end` goes to 1, then over both bytes
    // of é to 3. A text shorter than the count comes back whole.
    size_t end = 0;
    for (size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return text.substr(0, end);
}

void setModified(const fs::path& file, double unixSeconds) {
    // The file clock may count from another epoch than the system clock, so only the distance from
    // the present is carried over: a time one minute ago becomes about -60 seconds, added to the
    // file clock's own now.
    const auto since = std::chrono::duration_cast<fs::file_time_type::duration>(
        std::chrono::duration<double>(unixSeconds - wallClock()));
    fs::last_write_time(file, fs::file_time_type::clock::now() + since);
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The devices whose files the self-test writes, in its own sandbox only.
constexpr std::string_view selfTestDevices[] = {"mac-test",  "iphone-test", "duplicate-of-mac", "mac-scarred",
                                                "mac-order", "mac-ref",     "phone-torn"};

// Whether an entry of a devices folder is one of those devices' files (or a copy of one left half-written).
// By its device, not by a word within the name: a real device named after a machine called "contest" or
// "testbox" is no test's, and would fail every run.
bool isSelfTestFile(std::string_view name) {
    // A leading dot is dropped first, since the device is read up to the first dot and would
    // otherwise come out empty. ".mac-test.jsonl.part" and "mac-test.variants.jsonl" both give
    // "mac-test", while "mac-testing.jsonl" gives "mac-testing" and does not match. A name without
    // a dot is compared whole.
    if (name.starts_with('.')) name.remove_prefix(1);
    const std::string_view device = name.substr(0, name.find('.'));
    return std::find(std::begin(selfTestDevices), std::end(selfTestDevices), device) !=
           std::end(selfTestDevices);
}

// iCloud's delivery of newer peer files, played on request.
class ScriptedDelivery final : public CloudFiles {
public:
    // Keyed by the exact path the manager asks for; the value is the full new content of that
    // file. An entry stays after its delivery, so a repeated request writes the same bytes again.
    std::map<fs::path, std::string> deliveries;
    DownloadStatus downloadingStatus(const fs::path& file) override { return local.downloadingStatus(file); }
    // The new bytes land before this returns, and only on request: reading the status alone leaves
    // the old files in place. A path with no scripted delivery is left as it is.
    void requestDownload(const fs::path& file) override {
        if (auto it = deliveries.find(file); it != deliveries.end()) writeFileAtomically(file, it->second, 0600);
    }

private:
    LocalCloudFiles local;
};

// The process-wide settings of the run, put back on every exit.
class Overrides {
public:
    explicit Overrides(fs::path sandbox) : sandbox(std::move(sandbox)) {}
    // Covers an exit on which finish() was not reached. It passes false because a destructor must
    // not throw, so artifacts found here do not end the process.
    ~Overrides() {
        if (!finished) restore(false);
    }

    // Must be resolved before the sync root override is set, or the guard would search the
    // sandbox. When empty, the search is skipped.
    std::optional<fs::path> realRoot;
    // Set once the sync root override is in place; until then the clean-up leaves that setting
    // alone.
    bool guardArmed = false;

    // Runs the clean-up; with the guard armed, test files in the real shared
    // folder end the process (the sandbox is kept for a look).
    void finish() {
        // Set before the clean-up, which may throw: otherwise the destructor would run it a second
        // time while the exception unwinds and delete the sandbox after all.
        finished = true;
        restore(true);
    }

private:
    void restore(bool mayEnd) {
        if (guardArmed) {
            SyncConfig::setSyncRootOverride(std::nullopt);
            std::vector<std::string> found;
            if (realRoot) {
                std::error_code error;
                // The error-code forms make a missing or unreadable devices folder end the loop
                // instead of throwing out of the clean-up.
                for (fs::directory_iterator it(*realRoot / "devices", error), end; !error && it != end;
                     it.increment(error)) {
                    const std::string name = it->path().filename().string();
                    if (isSelfTestFile(name)) found.push_back(name);
                }
            }
            if (!found.empty() && mayEnd) {
                std::string list;
                for (const auto& name : found)
                    list += (list.empty() ? "\"" : ", \"") + name + "\"";
                std::cerr << "FAILED: test artifacts reached the real sync folder: [" << list << "]\n";
                std::cerr.flush();
                // This path leaves before the common clean-up below, so the remaining overrides
                // are put back here by hand and the removal of the sandbox is skipped.
                TeacherLanguage::setOverride(std::nullopt);
                Diag::setDirectoryOverride(std::nullopt);
                throw EndProcess{1};
            }
        }
        // Diagnostics are pointed away from the sandbox before it is deleted, since their folder
        // lies inside it.
        Diag::setDirectoryOverride(std::nullopt);
        std::error_code ignored;
        fs::remove_all(sandbox, ignored);
        TeacherLanguage::setOverride(std::nullopt);
    }

    fs::path sandbox;
    bool finished = false;
};

// One run over one sandbox. The steps are a chain, not independent tests: each starts from the
// logs, mirrors and statuses the earlier ones left behind, so their order in run() and the counts
// they expect belong together.
class SyncTestRun {
public:
    SyncTestRun(std::ostream& out, fs::path sandbox, SyncSubjects subjects)
        : out(out), sandbox(std::move(sandbox)), subjects(std::move(subjects)) {}
    void run(Overrides& overrides);

private:
    // The result line is written and flushed before a failure throws, so the broken property is
    // visible as the last line. Because nothing runs after a failure, later steps can rely on the
    // earlier ones having held.
    void check(const std::string& name, bool passed, const std::string& detail = {}) {
        out << "  " << (passed ? "✓" : "✗") << " " << name;
        if (!detail.empty()) out << " — " << detail;
        out << '\n';
        out.flush();
        if (!passed) throw TestFailure(name);
    }

    SyncConfig config(const std::string& id, const std::string& name, const fs::path& localLog,
                      const fs::path& root) const {
        SyncConfig made = SyncConfig::inSupportFolder(support, root, {id, name});
        // Replaces the log path derived from the support folder, so several devices can share that
        // folder and still keep logs of their own.
        made.localLogURL = localLog;
        return made;
    }

    std::unique_ptr<SyncManager> manager(SyncConfig made, std::shared_ptr<CloudFiles> cloud = nullptr) const {
        SyncServices services;
        // Each manager gets the same clock, which lets a check measure a settle's wait on the
        // clock the settle itself uses.
        services.clock = clock;
        services.cloud = std::move(cloud);
        // Attached media of the sandbox stay in the sandbox.
        services.localAttachmentsDir = [folder = support / "media-user"] { return std::optional(folder); };
        return std::make_unique<SyncManager>(std::move(made), std::move(services));
    }

    // Offsets are seconds from `now`, which is read once in run(). The same offset therefore gives
    // the same timestamp wherever it is used, which the duplicate and correction checks depend on.
    ReviewLogEntry review(double offset, int64_t grade) const { return entry(now + offset, grade, card); }

    // The restore checks call this, not the manager directly, so a caller's own restore is held to
    // the same guarantees when one is supplied.
    int64_t restore(SyncManager& sync) const { return subjects.restore ? subjects.restore(sync) : sync.restore(); }

    void pushAndMerge(SyncManager& sync);
    void restoreAndReload(SyncManager& sync);
    void refusalsAndFreshMachine(SyncManager& sync);
    void appendOnlyAndCorrections();
    void tornPeer(SyncManager& sync);

    std::ostream& out;
    fs::path sandbox;
    SyncSubjects subjects;
    const std::shared_ptr<SyncClock> clock = std::make_shared<PassingClock>();
    // These paths are built from one another and from `sandbox`, and members are initialized in
    // order of declaration, so this order must stay.
    fs::path support = sandbox / "support";
    fs::path cloud = sandbox / "cloud";
    fs::path devices = cloud / "devices";
    fs::path mirror = devices / "mac-test.jsonl";
    // The card the reviews are of; none when the collection has no card, and then
    // the checks of its schedule are skipped (the log's guarantees hold of any card id).
    std::optional<int64_t> chosenCard;
    int64_t card = 9'000'000'000'001;
    double now = 0;
    // The card's schedule before any test review, for comparison after the reload; empty when the
    // card has no state yet.
    std::optional<fsrs::FSRSCard> firstState;
    // The test Mac's own log. It is reused as another device's duplicate and to put the local log
    // back after it was cut.
    Entries firstThree;
    // Kept until tornPeer(), which asks the same status for its headline again in French.
    SyncStatus uploadStatus;
    Entries tornList;
    SyncStatus tornStatus;
};

void SyncTestRun::run(Overrides& overrides) {
    TeacherLanguage::setOverride(TeacherLanguage::en);
    createPrivateFolders(support);
    // The sandbox's shared folder exists as a learner's does: a push never makes it.
    createPrivateFolders(cloud);
    Diag::setDirectoryOverride(support);
    auto sync = manager(config("mac-test", "Test Mac", support / "review_log.jsonl", cloud));
    SelfTest::carryContent(SelfTest::learnersContent(), sync->config);
    // Has to come before the override on the next line, which redirects the shared folder to the
    // sandbox.
    overrides.realRoot = SyncConfig::resolveSyncRoot();
    SyncConfig::setSyncRootOverride(cloud);
    overrides.guardArmed = true;

    // A card reviewed in Anki is the likeliest to show a schedule change; any live card will do,
    // a new one included (a collection made here has no other).
    const Store store = Store::load(*sync);
    // The first live card with a review and a stability ends the search. Failing that, the first
    // live card of the list stands, and with no live card at all this stays null.
    const BundleCard* chosen = nullptr;
    for (const BundleCard& candidate : store.cards) {
        if (candidate.deleted) continue;
        if (candidate.reviews >= 1 && candidate.state.stability) {
            chosen = &candidate;
            break;
        }
        if (!chosen) chosen = &candidate;
    }
    if (chosen) {
        chosenCard = card = chosen->cid;
        if (auto state = store.states.find(card); state != store.states.end()) firstState = state->second;
    }
    now = wallClock();
    out << "sync self-test (sandbox: " << sandbox.filename().string() << ")\n";

    pushAndMerge(*sync);
    restoreAndReload(*sync);
    refusalsAndFreshMachine(*sync);
    appendOnlyAndCorrections();
    tornPeer(*sync);
    out << "all sync guarantees hold.\n";
}

void SyncTestRun::pushAndMerge(SyncManager& sync) {
    const SyncConfig& main = sync.config;
    firstThree = {review(-300, 3), review(-200, 1), review(-100, 3)};
    write(firstThree, main.localLogURL);
    BackupState state = sync.push();
    check("push mirrors and verifies", state.entriesBackedUp == 3 && state.healthy,
          std::to_string(state.entriesBackedUp) + " reviews");

    // Even empty side files have to exist locally, so that the next push has something to mirror
    // for each kind.
    for (const fs::path& side :
         {main.variantsURL, main.mnemonicsURL, main.mnemonicsURL.parent_path() / "dives.jsonl", main.contentURL})
        writeFileAtomically(side, "", 0600);
    sync.push();
    const fs::path mirrored[] = {devices / "mac-test.jsonl",          devices / "mac-test.json",
                                 devices / "mac-test.variants.jsonl", devices / "mac-test.mnemonics.jsonl",
                                 devices / "mac-test.dives.jsonl",    devices / "mac-test.content.jsonl"};
    // Dated back a minute so that any rewrite would show as a newer date. Setting the date throws
    // on a missing file, so this loop also requires each of these mirrors to exist.
    for (const fs::path& file : mirrored)
        setModified(file, now - 60);
    auto dates = [&] {
        std::vector<std::optional<double>> list;
        for (const fs::path& file : mirrored)
            list.push_back(modificationTime(file));
        return list;
    };
    const auto before = dates();
    sync.push();
    check("unchanged mirrors and manifests are not requeued for upload", dates() == before);

    uploadStatus = sync.status(false);
    // No real upload takes place here: the flags are set by hand on an ordinary status, and only
    // the wording drawn from them is tested.
    uploadStatus.uploadPending = true;
    const auto advice = uploadStatus.advice();
    check("a local iCloud copy waiting to upload is not called up to date",
          !uploadStatus.isHealthy() && contains(uploadStatus.headline(), "still uploading") && advice &&
              contains(*advice, "after the upload finishes"));
    // The pending flag is still set, so the failure has to show in the headline in spite of it.
    uploadStatus.uploadError = "Storage is full.";
    check("an iCloud upload failure says reviews are saved locally and gives the reason",
          !uploadStatus.isHealthy() && contains(uploadStatus.headline(), "saved on this") &&
              contains(uploadStatus.headline(), "Storage is full."));

    // These reviews fall between the Mac's own at -300, -200 and -100, so the merge has to
    // interleave: simply joining the logs would put -250 after -100 and fail the order check.
    // Three and two make five.
    write({review(-250, 3), review(-150, 2)}, devices / "iphone-test.jsonl");
    Entries merged = sync.mergedEntries(0).entries;
    check("peer reviews merge", merged.size() == 5, std::to_string(merged.size()) + " total");
    bool ordered = true;
    for (size_t i = 1; i < merged.size(); ++i)
        ordered = ordered && merged[i - 1].ts <= merged[i].ts;
    check("merged log is time-ordered", ordered);
    // The same three facts under another device's name: more lines in the shared folder, but still
    // five distinct reviews.
    write(firstThree, devices / "duplicate-of-mac.jsonl");
    merged = sync.mergedEntries(0).entries;
    check("duplicate facts absorbed once", merged.size() == 5, std::to_string(merged.size()) + " total");
}

void SyncTestRun::restoreAndReload(SyncManager& sync) {
    const fs::path local = sync.config.localLogURL;
    // The local log now holds one review and its mirror three, as after a loss on this device. The
    // push must report trouble instead of copying the loss.
    write({firstThree[0]}, local);
    const BackupState state = sync.push();
    const size_t held = readEntries(mirror).size();
    check("truncation refused, backup intact", held == 3 && !state.healthy,
          "mirror still " + std::to_string(held));

    const std::string before = readFile(local);
    const int64_t added = restore(sync);
    const size_t after = readEntries(local).size();
    // One review was left and the mirror has three, so two come back. The iPhone's two stay out of
    // this log: a device with a backup of its own gets back its own reviews, and those of its
    // peers join only in the merge.
    check("restore recovers missing reviews", added == 2 && after == 3,
          "+" + std::to_string(added) + " → " + std::to_string(after));
    check("restore appends: existing bytes are untouched", readFile(local).starts_with(before));

    const Store reloaded = Store::load(sync);
    if (chosenCard) {
        auto after = reloaded.states.find(card);
        // With no earlier state to compare, it is enough that the card now has one; otherwise its
        // due time must have moved.
        check("peer + local reviews change the schedule",
              after != reloaded.states.end() && (!firstState || after->second.due != firstState->due));
    } else {
        SelfTest::skipped(out, {"peer + local reviews change the schedule", "no card here to review"});
    }
    check("history lists every merged review",
          reloaded.historyItems().size() == sync.mergedEntries(0).entries.size());

    const std::string json = ReviewExport::json(sync, reloaded);
    const std::string csv = ReviewExport::csv(sync, reloaded);
    // Starts at -1 to cancel the header line: six non-empty lines give five rows. Empty lines are
    // not counted, and a last line without a newline still is.
    int64_t rows = -1;
    size_t start = 0;
    while (start < csv.size()) {
        const size_t end = std::min(csv.find('\n', start), csv.size());
        rows += end > start;
        start = end + 1;
    }
    check("exports contain all reviews", rows == 5 && json.size() > 1000,
          "csv " + std::to_string(rows) + " rows, json " + std::to_string(json.size()) + " bytes");
}

void SyncTestRun::refusalsAndFreshMachine(SyncManager& sync) {
    const std::string saved = readFile(mirror);
    // The explicit length is needed because the text begins with a null byte, at which a plain C
    // string would end. The whole comes to 18 bytes, so a size still under 100 shows that the push
    // left it alone.
    writeFileAtomically(mirror, std::string("\x00\x01", 2) + "not json at all" + "\x02", 0600);
    BackupState state = sync.push();
    const size_t size = readFile(mirror).size();
    check("unreadable backup is not overwritten", !state.healthy && size < 100,
          state.message ? leading(*state.message, 48) : "");

    writeFileAtomically(mirror, saved, 0600);
    // Three reviews against three others: a comparison of counts would see no difference, so the
    // push has to compare content. This divergent mirror stays in place for the steps that follow.
    write({review(-900, 3), review(-800, 3), review(-700, 3)}, mirror);
    write(firstThree, sync.config.localLogURL);
    state = sync.push();
    const Entries held = readEntries(mirror);
    check("equal-count but divergent backup is refused",
          !state.healthy && held.size() == 3 && held.front().ts == now - 900);

    SyncConfig fresh = SyncConfig::inSupportFolder(support / "fresh", cloud, {"mac-brand-new", "Fresh Mac"});
    const int64_t recovered = restore(*manager(fresh));
    // The shared folder now holds 3 + 2 + 3 different reviews, and no single device's log has more
    // than three, so more than four can only come from several devices.
    check("a fresh machine restores from every device in the backup", recovered > 4,
          std::to_string(recovered) + " reviews recovered onto an empty machine");
}

void SyncTestRun::appendOnlyAndCorrections() {
    const fs::path scarred = support / "scarred.jsonl";
    writeFileAtomically(scarred,
                        encodeJsonLine(firstThree[0]) + "\nthis line predates the app and cannot be parsed\n", 0600);
    const std::string scar = readFile(scarred);
    auto scarredSync = manager(config("mac-scarred", "Scarred", scarred, cloud));
    const int64_t added = restore(*scarredSync);
    // Each review the shared folder holds arrives once, after the lines that were there.
    std::set<std::string> distinct;
    const Entries held = readEntries(scarred);
    for (const ReviewLogEntry& one : held) distinct.insert(encodeJsonLine(one));
    // One of the shared reviews was in the log from the start, so the restore must add one fewer
    // than the merge holds: 7 of 8. The unparsable line counts as no entry but must keep its
    // bytes.
    const size_t shared = scarredSync->mergedEntries(0).entries.size();
    check("restore appends and never rewrites existing lines, and brings each missing review once",
          readFile(scarred).starts_with(scar) && distinct.size() == held.size() && held.size() == shared &&
              added == int64_t(shared) - 1,
          "+" + std::to_string(added) + " → " + std::to_string(held.size()) + " reviews, " +
              std::to_string(distinct.size()) + " of them distinct");

    const fs::path cut = support / "truncated.jsonl";
    // A line broken off in mid-write, without its newline. Appended straight after it, the new
    // review would merge into the fragment and leave one piece instead of two.
    writeFileAtomically(cut, "{\"ts\":1,\"card_i", 0600);
    ReviewLog::append(review(0, 3), cut);
    int64_t pieces = 0;
    const std::string text = readFile(cut);
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        pieces += end > start;
        start = end + 1;
    }
    check("append repairs a missing trailing newline", pieces == 2,
          std::to_string(pieces) + " lines — the new review is on its own");

    // A shared folder apart from the one used so far, so these two stores replay only their own
    // logs and not the reviews gathered above.
    const fs::path emptyCloud = sandbox / "empty-cloud";
    ReviewLogEntry correction = review(0, 3);
    correction.grade_source = "override";
    // The correction finds its review by timestamp, so this must equal the first review's exactly.
    // The log reads: grade 1 an hour ago, grade 3 a minute ago, then a correction of the first to
    // 3.
    correction.overrides_ts = now - 3600;
    write({review(-3600, 1), review(-60, 3), correction}, support / "ordering.jsonl");
    auto ordering = manager(config("mac-order", "Order", support / "ordering.jsonl", emptyCloud));
    if (!chosenCard) {
        SelfTest::skipped(out, {"a late correction reconstructs the card as if graded right the first time",
                                "no card here to review"});
        return;
    }
    const Store a = Store::load(*ordering);
    // The reference log is what the learner would have had with the right grade at once: the
    // corrected grade moved to the original time, without the marks of a correction.
    ReviewLogEntry reference = correction;
    reference.ts = now - 3600;
    reference.grade_source = "ai";
    reference.overrides_ts.reset();
    write({reference, review(-60, 3)}, support / "ordering-ref.jsonl");
    auto referenceSync = manager(config("mac-ref", "Ref", support / "ordering-ref.jsonl", emptyCloud));
    const Store b = Store::load(*referenceSync);
    const fsrs::FSRSCard& x = a.states.at(card);
    const fsrs::FSRSCard& y = b.states.at(card);
    char detail[64];
    std::snprintf(detail, sizeof detail, "due Δ %.3f s", x.due - y.due);
    // Both replays start from the same content, so small tolerances are enough: a second for the
    // due time, and rounding only for the stability.
    check("a late correction reconstructs the card as if graded right the first time",
          std::abs(x.due - y.due) < 1 && std::abs(x.stability.value_or(0) - y.stability.value_or(0)) < 1e-9,
          detail);
}

void SyncTestRun::tornPeer(SyncManager& sync) {
    tornList = {review(-500, 3), review(-400, 3), review(-320, 3), review(-240, 2), review(-160, 3)};
    const fs::path log = devices / "phone-torn.jsonl";
    const fs::path record = devices / "phone-torn.json";
    // Three of the five reviews have arrived while the device's record already claims five, so the
    // gap to report is exactly two.
    write(Entries(tornList.begin(), tornList.begin() + 3), log);
    setModified(log, wallClock() - 60);
    writeFileAtomically(record, encodeJson(DeviceRecord{"phone-torn", "Torn Phone", "iOS", now, 5, std::nullopt,
                                                        std::nullopt}),
                        0600);
    tornStatus = sync.status(false);
    check("a torn pair reports the exact gap", tornStatus.awaiting == 2,
          "awaiting " + std::to_string(tornStatus.awaiting));
    // The pointer leads into the given status and lasts only as long as it does; null when the
    // device is not listed.
    auto row = [](const SyncStatus& status) -> const SyncStatus::Device* {
        for (const auto& device : status.devices)
            if (device.id == "phone-torn") return &device;
        return nullptr;
    };
    const SyncStatus::Device* torn = row(tornStatus);
    check("…and knows it is transport, not loss", torn && torn->downloading);
    check("…and says \"delivering\", never \"haven't arrived\"", contains(tornStatus.headline(), "delivering"),
          tornStatus.headline());

    const double start = clock->now();
    const SyncStatus stalled = sync.settle(45, [](const SyncStatus&) {});
    // Measured on the shared clock, so the skipped pauses count as waiting. With no file changing,
    // the settle must give up well before its 45 seconds, with the two reviews still outstanding.
    const auto seconds = static_cast<int64_t>(clock->now() - start);
    check("settle stops waiting when nothing is arriving", stalled.awaiting == 2 && seconds < 20,
          std::to_string(seconds) + "s of a 45s patience, awaiting " + std::to_string(stalled.awaiting));

    write(tornList, log);
    const SyncStatus settled = sync.settle(5, [](const SyncStatus&) {});
    check("settle converges once the log lands", settled.awaiting == 0,
          "awaiting " + std::to_string(settled.awaiting));
    check("settled status speaks plainly", settled.headline().starts_with("Up to date"), settled.headline());

    // The shared folder's name stands where the other desktop names its cloud.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    // The headlines are worded when asked for, in the language set at that moment, so the statuses
    // taken earlier can be read again without repeating their steps.
    const bool french = settled.headline().starts_with("À jour") &&
                        contains(tornStatus.headline(), "récupère encore") &&
                        contains(uploadStatus.headline(), "enregistrées sur ce");
    check("French sync status speaks idiomatic French", french);
    TeacherLanguage::setOverride(TeacherLanguage::en);

    Entries full = tornList;
    full.push_back(review(-120, 3));
    full.push_back(review(-80, 3));
    auto delivery = std::make_shared<ScriptedDelivery>();
    // The log and its record are delivered together, both at seven reviews, so the pair agrees
    // before the fetch (5 and 5) and after it (7 and 7). Only a manager that asks for newer files
    // regardless can notice the two new reviews.
    delivery->deliveries[log] = encoded(full);
    delivery->deliveries[record] =
        encodeJson(DeviceRecord{"phone-torn", "Torn Phone", "iOS", now, 7, std::nullopt, std::nullopt});
    auto fetching = manager(sync.config, delivery);
    const SyncStatus cached = fetching->status(false);
    check("matching cached files can report no gap", cached.awaiting == 0);
    const SyncStatus fetched = fetching->settle(5, [](const SyncStatus&) {});
    const SyncStatus::Device* peer = row(fetched);
    check("sync fetches peers even when cached counts agree",
          fetched.totalHere == cached.totalHere + 2 && peer && peer->here == 7 && peer->reviews == 7,
          std::to_string(cached.totalHere) + " → " + std::to_string(fetched.totalHere) + " reviews");
}

} // namespace

void syncTest(std::ostream& out) { syncTest(out, {}); }

void syncTest(std::ostream& out, const SyncSubjects& subjects) {
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error) temporary = "/tmp";
    const fs::path sandbox = temporary / sandboxName();
    // It holds a copy of the learner's bundle: an interrupt removes it too.
    const SelfTest::HeldFolder held(sandbox);
    Overrides overrides(sandbox);
    try {
        // The run is a temporary and its managers are locals of run(), so they are gone before
        // finish() removes the folder they work in.
        SyncTestRun(out, sandbox, subjects).run(overrides);
    } catch (...) {
        // Called inside the handler so that the guard also runs after a failed check. If it finds
        // artifacts, its end of the process takes the place of the failure; otherwise the failure
        // is passed on unchanged.
        overrides.finish();
        throw;
    }
    overrides.finish();
}

} // namespace vellorin::CLI
