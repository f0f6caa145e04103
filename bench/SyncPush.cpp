// The shared folder's heavy work on the generated collection (100,000 cards,
// 1,000,000 reviews over 3 devices): a first push and a push with nothing new,
// a restore of half this device's log, and the phone media pack of 1,000
// pictures, built and then refreshed with nothing changed.
#include "BenchCollection.hpp"

#include "core/media/PhonePack.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <fstream>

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

void peakCounter(benchmark::State& state, double startMegabytes) {
    state.counters["peak_MiB_above_start"] = bench::statusMegabytes("VmHWM") - startMegabytes;
}

void BM_FirstPush(benchmark::State& state) {
    auto& collection = heavy();
    const double start = bench::statusMegabytes("VmRSS");
    bench::resetPeak();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(backupOf(collection));
        state.ResumeTiming();
        benchmark::DoNotOptimize(collection.sync->push());
    }
    peakCounter(state, start);
}
BENCHMARK(BM_FirstPush)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PushWithNothingNew(benchmark::State& state) {
    auto& collection = heavy();
    collection.sync->push();
    for (auto _ : state) benchmark::DoNotOptimize(collection.sync->push());
}
BENCHMARK(BM_PushWithNothingNew)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreHalfTheLog(benchmark::State& state) {
    auto& collection = heavy();
    collection.sync->push();
    const fs::path log = collection.sync->config.localLogURL;
    const std::string whole = readFile(log);
    size_t half = whole.size() / 2;
    half = whole.find('\n', half) + 1;
    int64_t restored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeFileAtomically(log, std::string_view(whole).substr(0, half), 0600);
        state.ResumeTiming();
        restored = collection.sync->restore();
    }
    writeFileAtomically(log, whole, 0600);
    state.counters["reviews_restored"] = static_cast<double>(restored);
}
BENCHMARK(BM_RestoreHalfTheLog)->Unit(benchmark::kMillisecond)->Iterations(3);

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
    for (auto _ : state) benchmark::DoNotOptimize(MediaPack::build(p.cards, p.media, p.root, {}));
}
BENCHMARK(BM_PhonePackWithNothingChanged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
} // namespace vellorin
