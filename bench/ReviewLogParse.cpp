// Parsing one review log of 1,000,000 lines, as every collection load does
// for each device's log. The log mixes on-screen answers (the six required
// keys) with walk answers (transcript, timings, verdict, confidence), written
// by the real line writer; the figure is lines per second.
#include "core/collection/ReviewLogEntry.hpp"
#include "core/log/ReviewLog.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>

namespace {

using namespace vellorin;

constexpr int64_t lineCount = 1'000'000;

// A fixed generator so every run parses the same bytes.
struct Lcg {
    uint64_t state = 0x5eed;
    uint64_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    }
};

std::string makeLog() {
    static const char* transcripts[] = {"la tour Eiffel", "je ne sais pas", "Paris, sur la Seine",
                                        "photosynthèse / chlorophylle", "mille neuf cent quatorze"};
    static const char* verdicts[] = {"correct", "partial", "incorrect"};
    Lcg random;
    std::string log;
    log.reserve(static_cast<size_t>(lineCount) * 200);
    double ts = 1'750'000'000.0;
    for (int64_t i = 0; i < lineCount; ++i) {
        ts += 1 + static_cast<double>(random.next() % 90'000) / 1000.0;
        const CardID card(1'600'000'000'000 + static_cast<int64_t>(random.next() % 20'000));
        const Grade grade = *gradeOf(1 + static_cast<int64_t>(random.next() % 4));
        const bool visual = random.next() % 10 < 6;
        ReviewLogEntry entry =
            ReviewLogEntry::make(ts, card, visual ? "visual" : "voice",
                                 visual ? ReviewLogEntry::Source::self : ReviewLogEntry::Source::ai, grade);
        if (!visual) {
            entry.transcript = transcripts[random.next() % 5];
            entry.onset_ms = static_cast<int64_t>(random.next() % 6000);
            entry.total_ms = *entry.onset_ms + static_cast<int64_t>(random.next() % 9000);
            entry.verdict = verdicts[random.next() % 3];
            entry.confidence = static_cast<double>(random.next() % 100) / 100.0;
            if (random.next() % 8 == 0) entry.question = "Quelle est la capitale de la France ?";
        }
        log += encodeJsonLine(entry);
        log += '\n';
    }
    return log;
}

void ParseReviewLog(benchmark::State& state) {
    const std::string log = makeLog();
    int64_t entries = 0;
    for (auto _ : state) {
        auto read = ReviewLog::parse(log, "review_log.jsonl");
        entries = static_cast<int64_t>(read.entries.size());
        benchmark::DoNotOptimize(read);
    }
    if (entries != lineCount) state.SkipWithError("not every line decoded");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.size()));
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lineCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(ParseReviewLog)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same log's lines told as the writer's on one thread, none decoded: what
// a push and a restore do to count a log and to find it plain.
void TellWritersLines(benchmark::State& state) {
    const std::string log = makeLog();
    int64_t told = 0;
    for (auto _ : state) {
        told = 0;
        for (size_t begin = 0; begin < log.size();) {
            const size_t end = log.find('\n', begin);
            told += readWrittenLine(std::string_view(log).substr(begin, end - begin)).has_value();
            begin = end + 1;
        }
        benchmark::DoNotOptimize(told);
    }
    if (told != lineCount) state.SkipWithError("not every line was told as the writer's");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(log.size()));
}
BENCHMARK(TellWritersLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
