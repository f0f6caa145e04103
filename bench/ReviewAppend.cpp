// The cost of recording one review durably: its line appended to the review
// log through the log writer, which syncs the file once per batch, beside the
// same line written without a sync. The log lies in the working folder, on the
// disk a support folder would use (a memory-backed temporary folder would make
// the sync free). The figure is the time per recorded review.
#include "core/base/Files.hpp"
#include "core/collection/ReviewLogEntry.hpp"
#include "core/log/ReviewLog.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace vellorin;

ReviewLogEntry answer(int64_t index) {
    ReviewLogEntry entry = ReviewLogEntry::make(1'750'000'000.0 + static_cast<double>(index),
                                                CardID(1'600'000'000'000 + index % 500), "voice",
                                                ReviewLogEntry::Source::ai, Grade::good);
    entry.transcript = "la tour Eiffel";
    entry.onset_ms = 900;
    entry.total_ms = 2400;
    entry.verdict = "correct";
    entry.confidence = 0.92;
    return entry;
}

void RecordReviewDurably(benchmark::State& state) {
    TemporaryFolder folder("vellorin-bench-", std::filesystem::current_path());
    const std::filesystem::path log = folder.path() / "review_log.jsonl";
    int64_t index = 0;
    for (auto _ : state) ReviewLog::append(answer(index++), log);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordReviewDurably)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same line appended with a plain write and no sync: what the sync costs is the difference.
void RecordReviewWithoutSync(benchmark::State& state) {
    TemporaryFolder folder("vellorin-bench-", std::filesystem::current_path());
    const std::filesystem::path log = folder.path() / "review_log.jsonl";
    FileDescriptor fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    int64_t index = 0;
    for (auto _ : state) {
        const std::string line = encodeJsonLine(answer(index++)) + "\n";
        benchmark::DoNotOptimize(::write(fd.get(), line.data(), line.size()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordReviewWithoutSync)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
