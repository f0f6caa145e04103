// The shared folder's heavy work on the generated collection (100,000 cards,
// 1,000,000 reviews over 3 devices), beside `cp -r` of the same files in the
// same run: a push with nothing new, a push of a few new reviews, a full push
// (no backup yet) by a manager that has pushed before, by a fresh one and by
// one with nothing kept from earlier pushes (also with the other devices'
// records beside their logs), a restore of half this device's log and one
// into an empty log, each by those three; a restore from logs out of time
// order beside `cp` and a bare read of the same logs; then the phone media pack of
// 1,000 pictures, built and then refreshed with nothing changed.
// The copies are timed also with every file synced afterwards, which the
// push and the restore do and `cp -r` does not. Also the sync status, which
// counts every log.
#include "BareRead.hpp"
#include "BenchCollection.hpp"

#include "core/base/Json.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/log/DeviceRecord.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/ReviewUnion.hpp"
#include "core/media/PhonePack.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <sys/resource.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

bench::Collection& heavy() {
    static bench::Collection collection(1'000'000);
    return collection;
}

fs::path backupOf(const bench::Collection& collection) {
    return collection.folder.path() / "shared" / "devices" / (collection.files.deviceIDs[0] + ".jsonl");
}

std::unique_ptr<SyncManager> freshManager(const bench::Collection& collection) {
    return std::make_unique<SyncManager>(
        SyncConfig::inSupportFolder(collection.folder.path() / "support", collection.folder.path() / "shared",
                                    DeviceIdentity{collection.files.deviceIDs[0], "bench"}),
        SyncServices{nullptr, nullptr, [](const std::string&) {}, [] { return std::optional<fs::path>(); }});
}

void peakCounter(benchmark::State& state, double startMegabytes) {
    state.counters["peak_MiB_above_start"] = bench::statusMegabytes("VmHWM") - startMegabytes;
}

void healthy(benchmark::State& state, const BackupState& pushed) {
    if (!pushed.healthy) state.SkipWithError(pushed.message.value_or("the push was not healthy").c_str());
    state.counters["reviews"] = static_cast<double>(pushed.localEntries);
}

// `cp -r` of the files a push copies (this device's support folder) and of
// the backup a restore reads, for the figures above to be read against; when
// `synced`, every file copied is then synced, as the push's copy and the
// restore's appends are before they count as done.
void copyWithCp(benchmark::State& state, bool synced) {
    auto& collection = heavy();
    const fs::path from = state.range(0) == 0 ? collection.folder.path() / "support" : backupOf(collection);
    const fs::path to = collection.folder.path() / "copy";
    std::string command = "cp -r '" + from.string() + "' '" + to.string() + "'";
    if (synced) command += " && find '" + to.string() + "' -type f -exec sync {} +";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(to);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    }
    fs::remove_all(to);
    std::error_code ignored;
    state.counters["MB"] =
        static_cast<double>(fs::is_directory(from) ? 0 : fs::file_size(from, ignored)) / 1e6;
}

void BM_CopyWithCp(benchmark::State& state) {
    copyWithCp(state, false);
}
BENCHMARK(BM_CopyWithCp)
    ->ArgName("backup")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_CopyWithCpThenSync(benchmark::State& state) {
    copyWithCp(state, true);
}
BENCHMARK(BM_CopyWithCpThenSync)
    ->ArgName("backup")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_PushWithNothingNew(benchmark::State& state) {
    auto& collection = heavy();
    collection.sync->push();
    BackupState pushed;
    for (auto _ : state)
        pushed = collection.sync->push();
    healthy(state, pushed);
}
BENCHMARK(BM_PushWithNothingNew)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PushOfAFewNewReviews(benchmark::State& state) {
    auto& collection = heavy();
    collection.sync->push();
    double ts = 1'797'400'000.0;
    BackupState pushed;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 3; ++i) {
            ReviewLog::append(ReviewLogEntry::make(ts += 7.25, CardID(1 + i), "visual",
                                                   ReviewLogEntry::Source::self, Grade::good),
                              collection.sync->config.localLogURL);
        }
        state.ResumeTiming();
        pushed = collection.sync->push();
    }
    healthy(state, pushed);
}
BENCHMARK(BM_PushOfAFewNewReviews)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The file in which a push keeps what it learnt for the next process.
fs::path memoryOf(const bench::Collection& collection) {
    return PushMemory::fileIn(collection.folder.path() / "support");
}

// The records the other devices' own pushes write beside their logs, so a
// push reads their counts instead of counting their logs; removed again by
// the destructor, for the other figures count the logs as generated.
struct PeerRecords {
    explicit PeerRecords(const bench::Collection& collection) {
        const fs::path devices = collection.folder.path() / "shared" / "devices";
        for (size_t i = 1; i < collection.files.deviceIDs.size(); ++i) {
            const std::string& id = collection.files.deviceIDs[i];
            const fs::path log = devices / (id + ".jsonl");
            const FileDescriptor file = openForReading(log);
            const int64_t entries = ReviewUnion::countDecodable(file.get(), fs::file_size(log)).value_or(0);
            const DeviceRecord record{id,
                                      "peer " + std::to_string(i),
                                      std::string(PlatformWords::platformValue),
                                      1'797'000'000.0,
                                      entries,
                                      std::nullopt,
                                      std::nullopt};
            written.push_back(devices / (id + ".json"));
            writeFileAtomically(written.back(), encodeJson(record), 0600);
        }
    }
    ~PeerRecords() {
        std::error_code ignored;
        for (const fs::path& file : written)
            fs::remove(file, ignored);
    }
    std::vector<fs::path> written;
};

// arg 0: the manager has pushed before (it knows what the log holds); 1: a
// fresh one (a new process, reading what the last push kept); 2: a fresh one
// with nothing kept (the first push ever, or after the kept file was lost);
// 3: as 2, with the other devices' records beside their logs, as their pushes
// leave them (2 has logs only, as when the records were lost or not yet synced).
void BM_FullPush(benchmark::State& state) {
    auto& collection = heavy();
    std::optional<PeerRecords> records;
    if (state.range(0) == 3) records.emplace(collection);
    collection.sync->push();
    const double start = bench::statusMegabytes("VmRSS");
    bench::resetPeak();
    BackupState pushed;
    const std::string kept = readFile(memoryOf(collection));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(backupOf(collection));
        if (state.range(0) == 2) fs::remove(memoryOf(collection));
        std::unique_ptr<SyncManager> fresh = state.range(0) >= 1 ? freshManager(collection) : nullptr;
        state.ResumeTiming();
        pushed = (fresh ? *fresh : *collection.sync).push();
    }
    writeFileAtomically(memoryOf(collection), kept, 0600);
    peakCounter(state, start);
    healthy(state, pushed);
}
BENCHMARK(BM_FullPush)
    ->ArgName("fresh")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// First arg 0: the local log holds the first half of the backup; 1: it is
// empty (a reinstall). Second arg 0: by the manager that pushed; 1: by a
// fresh one reading what the push kept; 2: by a fresh one with nothing kept.
void BM_Restore(benchmark::State& state) {
    auto& collection = heavy();
    collection.sync->push();
    const fs::path log = collection.sync->config.localLogURL;
    const std::string whole = readFile(log);
    const std::string memory = readFile(memoryOf(collection));
    size_t kept = 0;
    if (state.range(0) == 0) kept = whole.find('\n', whole.size() / 2) + 1;
    const double start = bench::statusMegabytes("VmRSS");
    bench::resetPeak();
    int64_t restored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeFileAtomically(log, std::string_view(whole).substr(0, kept), 0600);
        if (state.range(1) == 2) fs::remove(memoryOf(collection));
        std::unique_ptr<SyncManager> fresh = state.range(1) >= 1 ? freshManager(collection) : nullptr;
        state.ResumeTiming();
        restored = (fresh ? *fresh : *collection.sync).restore();
    }
    peakCounter(state, start);
    writeFileAtomically(log, whole, 0600);
    writeFileAtomically(memoryOf(collection), memory, 0600);
    state.counters["reviews_restored"] = static_cast<double>(restored);
}
BENCHMARK(BM_Restore)
    ->ArgNames({"empty", "fresh"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The peak resident memory above the start of `run`, in MiB, and its time in seconds.
template <typename F> std::pair<double, double> peakAndSecondsOf(F&& run) {
    malloc_trim(0);
    bench::resetPeak();
    const double baseline = bench::statusMegabytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {bench::statusMegabytes("VmHWM") - baseline, seconds};
}

// The collection file with its settings and no card.
std::string withoutCards(const fs::path& bundle) {
    nlohmann::json tree = json::parseTree(readFile(bundle));
    tree.erase("cards");
    // Last, as the collection file has them: the reader takes the settings first.
    std::string text = writeJson(tree);
    text.pop_back();
    return text + ",\"cards\":[]}";
}

// A restore where the logs are not all in time order, beside its yardsticks
// in the same iteration: `cp` of what it reads, the same `cp` with what it
// wrote then synced (as the restore syncs its appends), and a bare read of the same
// logs (bench/BareRead.hpp over a collection without cards, so only the logs
// are read and merged). Arg 0: a reinstall (an empty local log) from this
// device's backup with one line out of order (its tenth line moved to the
// end), against `cp` of the backup; 1: a new device (no backup of its own, so
// every device's log is a source, the first with that one line out of
// order), against `cp -r` of the devices folder.
void BM_RestoreOutOfOrder(benchmark::State& state) {
    auto& collection = heavy();
    collection.sync->push();
    const fs::path backup = backupOf(collection);
    const fs::path devices = backup.parent_path();
    const std::string pushed = readFile(backup);
    const bool newDevice = state.range(0) == 1;
    const fs::path firstLog = newDevice ? ReviewLog::logFiles(devices).front() : backup;
    const std::string first = readFile(firstLog);
    std::string moved = first;
    size_t from = 0;
    for (int line = 0; line < 9; ++line)
        from = moved.find('\n', from) + 1;
    const size_t to = moved.find('\n', from) + 1;
    const std::string line = moved.substr(from, to - from);
    moved.erase(from, to - from);
    moved += line;
    writeFileAtomically(firstLog, moved, 0600);

    // The restoring device's support folder, and the bare read's own (its
    // log the backup, or empty beside every device's log).
    const fs::path scratch = collection.folder.path() / "restore-out-of-order";
    const fs::path support = scratch / "support";
    const fs::path bare = scratch / "bare";
    fs::remove_all(scratch);
    writeFileAtomically(bare / "support" / "data" / "bundle.json",
                        withoutCards(collection.folder.path() / "support" / "data" / "bundle.json"), 0600);
    fs::create_directories(bare / "shared" / "devices");
    if (newDevice) {
        fs::remove(bare / "shared" / "devices");
        fs::create_directory_symlink(devices, bare / "shared" / "devices");
        writeFileAtomically(bare / "support" / "review_log.jsonl", "", 0600);
    } else {
        fs::create_symlink(backup, bare / "support" / "review_log.jsonl");
    }
    const fs::path copy = scratch / "copy";
    const std::string cp = "cp -r '" + (newDevice ? devices : backup).string() + "' '" + copy.string() + "'";
    // The restore syncs what it writes; `cp` alone does not.
    const std::string cpThenSync = cp + " && find '" + copy.string() + "' -type f -exec sync {} +";

    double restoreSeconds = 0, cpSeconds = 0, cpSyncSeconds = 0, bareSeconds = 0, restorePeak = 0, barePeak = 0;
    int64_t restored = 0;
    size_t bareReviews = 0;
    for (auto _ : state) {
        fs::remove_all(support);
        fs::remove_all(copy);
        SyncManager manager(SyncConfig::inSupportFolder(support, collection.folder.path() / "shared",
                                                        DeviceIdentity{newDevice ? "new-device" : collection.files.deviceIDs[0],
                                                                       "bench"}),
                            SyncServices{nullptr, nullptr, [](const std::string&) {},
                                         [] { return std::optional<fs::path>(); }});
        const auto [peak, seconds] = peakAndSecondsOf([&] { restored = manager.restore(); });
        restorePeak = std::max(restorePeak, peak);
        restoreSeconds += seconds;
        cpSeconds += peakAndSecondsOf([&] {
                         if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");
                     }).second;
        fs::remove_all(copy);
        cpSyncSeconds += peakAndSecondsOf([&] {
                             if (std::system(cpThenSync.c_str()) != 0) state.SkipWithError("cp failed");
                         }).second;
        const auto [readPeak, readSeconds] = peakAndSecondsOf([&] {
            bareReviews = bench::BareRead::run(bare / "support", bare / "shared", 1'797'300'000.0).replayed;
        });
        barePeak = std::max(barePeak, readPeak);
        bareSeconds += readSeconds;
    }
    writeFileAtomically(firstLog, first, 0600);
    writeFileAtomically(backup, pushed, 0600);
    fs::remove_all(scratch);
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["restore_s"] = restoreSeconds / iterations;
    state.counters["cp_s"] = cpSeconds / iterations;
    state.counters["bare_s"] = bareSeconds / iterations;
    state.counters["time_per_cp"] = restoreSeconds / cpSeconds;
    state.counters["cp_sync_s"] = cpSyncSeconds / iterations;
    state.counters["time_per_cp_sync"] = restoreSeconds / cpSyncSeconds;
    state.counters["restore_peak_MiB"] = restorePeak;
    state.counters["bare_peak_MiB"] = barePeak;
    state.counters["peak_per_bare"] = restorePeak / barePeak;
    state.counters["reviews_restored"] = static_cast<double>(restored);
    benchmark::DoNotOptimize(bareReviews);
}
BENCHMARK(BM_RestoreOutOfOrder)
    ->ArgName("new_device")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Another device's log (a third of the reviews) counted as a push counts
// the logs of devices without a record, on this thread and its workers:
// the part of a push with nothing kept that no copy of the files does.
void BM_CountAnotherDevicesLog(benchmark::State& state) {
    auto& collection = heavy();
    const fs::path log =
        collection.folder.path() / "shared" / "devices" / (collection.files.deviceIDs[1] + ".jsonl");
    const FileDescriptor file = openForReading(log);
    const uint64_t size = fs::file_size(log);
    std::optional<int64_t> counted;
    for (auto _ : state)
        counted = ReviewUnion::countDecodable(file.get(), size);
    if (!counted) state.SkipWithError("the log could not be read");
    state.counters["reviews"] = static_cast<double>(counted.value_or(0));
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_CountAnotherDevicesLog)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The sync status the window takes after every load and on its ticks: it
// counts the union of every log, on this thread and its workers, beside the
// load and the first screen. With the processor time of all of them.
void BM_SyncStatus(benchmark::State& state) {
    auto& collection = heavy();
    collection.sync->push();
    int64_t total = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        rusage before {}, after {};
        ::getrusage(RUSAGE_SELF, &before);
        total = collection.sync->status(false).totalHere;
        ::getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        cpuSeconds += seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                      seconds(before.ru_stime);
    }
    state.counters["reviews"] = static_cast<double>(total);
    state.counters["cpu_ms"] = cpuSeconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SyncStatus)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 1,000 camera-sized JPEG pictures (1600 × 1200, ten distinct ones) and a card for each.
struct Pictures {
    Pictures() {
        if (VIPS_INIT("bench") != 0) throw std::runtime_error("libvips did not start");
        fs::create_directories(media);
        std::vector<std::string> made;
        for (int i = 0; i < 10; ++i) {
            using vips::VImage;
            VImage gradient = VImage::xyz(1600, 1200)[0].linear(0.15, 10.0 * i) +
                              VImage::gaussnoise(1600, 1200, VImage::option()->set("sigma", 6));
            VImage colour = VImage::bandjoin({gradient, gradient.linear(0.7, 30), gradient.linear(0.4, 60)})
                                .cast(VIPS_FORMAT_UCHAR)
                                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
            void* data = nullptr;
            size_t length = 0;
            colour.write_to_buffer(".jpg[Q=90]", &data, &length);
            made.emplace_back(static_cast<const char*>(data), length);
            g_free(data);
        }
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "photo-" + std::to_string(i) + ".jpg";
            std::ofstream(media / name, std::ios::binary) << made[i % made.size()];
            bytes += static_cast<int64_t>(made[i % made.size()].size());
            BundleCard card;
            card.cid = i + 1;
            card.fields = {{"Front", "<img src=\"" + name + "\">"}};
            cards.push_back(std::move(card));
        }
    }
    TemporaryFolder folder{"vellorin-bench-pack-"};
    fs::path media = folder.path() / "media";
    fs::path root = folder.path() / "shared";
    std::vector<BundleCard> cards;
    int64_t bytes = 0;
};

Pictures& pictures() {
    static Pictures made;
    return made;
}

void BM_PhonePackOfAThousandPictures(benchmark::State& state) {
    auto& p = pictures();
    MediaPackManifest manifest;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(p.root / MediaPack::directoryName);
        state.ResumeTiming();
        manifest = MediaPack::build(p.cards, p.media, p.root, {});
    }
    state.counters["source_MB"] = static_cast<double>(p.bytes) / 1e6;
    state.counters["pack_MB"] = static_cast<double>(manifest.totalBytes()) / 1e6;
}
BENCHMARK(BM_PhonePackOfAThousandPictures)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PhonePackWithNothingChanged(benchmark::State& state) {
    auto& p = pictures();
    MediaPack::build(p.cards, p.media, p.root, {});
    for (auto _ : state)
        benchmark::DoNotOptimize(MediaPack::build(p.cards, p.media, p.root, {}));
}
BENCHMARK(BM_PhonePackWithNothingChanged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
} // namespace vellorin
