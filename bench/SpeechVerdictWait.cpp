// How long a French answer waits for its verdict once its audio has ended: the final search over a take of a
// starter-deck answer, where the turn's best command is a stop close enough behind the answer heard for the stop
// phrases to be searched against it (Acceptance::searchesPhrases). The first argument 1 searches them as a walk
// does, 0 leaves them out, on the same takes; the second 1 searches them at once with the turn's own search, 0 after
// it (DecoderSettings::stopsBeside). The takes are made once with espeak-ng, as the speech benchmark's are;
// VELLORIN_BENCH_VOICES="fr+m3/170 fr+f4/140" names the voices.
#include "core/anki/StarterDeck.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/speech/Hearing.hpp"
#include "live/speech/SpeechRecognizer.hpp"
#include "live/speech/SoundFile.hpp"
#include "live/walk/WalkSpeech.hpp"
#include "tests/live/speech/Recorded.hpp"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

namespace {

using namespace vellorin;
using VerdictClock = std::chrono::steady_clock;

struct WaitTake {
    std::vector<float> samples; // with the quiet a listening turn has around it, over a floor
    ExpectedSpeech expected;
};

// A take fed as a walk's turn feeds it, and how long its final search took.
RecognizerResult heardTake(const WaitTake& take, double& seconds) {
    const auto hearing = Hearing::resolve("fr-FR");
    auto recognizer = makeRecognizer(hearing.value_or(Hearing{"fr-FR", false}), take.expected, Partials::none);
    for (size_t at = 0; at < take.samples.size(); at += 1600)
        recognizer->accept(std::span<const float>(take.samples).subspan(at, std::min<size_t>(1600, take.samples.size() - at)));
    const auto from = VerdictClock::now();
    RecognizerResult result = recognizer->finish();
    seconds = std::chrono::duration<double>(VerdictClock::now() - from).count();
    return result;
}

// Every answer of the deck said by each voice, kept where the stop phrases are searched beside the answer heard.
const std::vector<WaitTake>& takesSearchedBeside() {
    static const std::vector<WaitTake> takes = [] {
        std::vector<WaitTake> kept;
        QString names = "fr+m3/170 fr+f4/140 fr-be+m1/165";
        if (const char* given = std::getenv("VELLORIN_BENCH_VOICES")) names = given;
        testing::RecordedSpeech speech;
        std::vector<std::string> deck;
        for (const auto& card : StarterDeck::cards(TeacherLanguage::fr)) deck.emplace_back(card.back);
        std::mt19937 random(5);
        std::normal_distribution<float> floor(0.0f, 0.003f);
        for (const QString& voice : names.split(' ', Qt::SkipEmptyParts))
            for (const std::string& answer : deck) {
                BundleCard card;
                card.expected_answer = answer;
                auto samples = SoundFile::readForRecognizer(
                    speech.say(answer, voice.section('/', 0, 0).toStdString(), voice.section('/', 1, 1).toInt()));
                if (!samples) continue;
                samples->insert(samples->begin(), 9600, 0.0f);
                samples->insert(samples->end(), 12800, 0.0f);
                for (float& sample : *samples) sample += floor(random);
                WaitTake take{std::move(*samples), WalkSpeech::answerAmong(card, deck, "fr", "fr")};
                double seconds = 0;
                const RecognizerResult heard = heardTake(take, seconds);
                if (heard.verification && heard.verification->answer && heard.verification->stopSearch &&
                    Acceptance::of("fr").searchesPhrases(*heard.verification))
                    kept.push_back(std::move(take));
            }
        return kept;
    }();
    return takes;
}

void SpeechVerdictWait(benchmark::State& state) {
    const auto& takes = takesSearchedBeside();
    if (takes.empty()) {
        state.SkipWithError("no take had the stop phrases searched beside its answer");
        return;
    }
    const Acceptance walk = Acceptance::of("fr");
    const DecoderSettings before = DecoderSettings::current();
    DecoderSettings settings = before;
    settings.stopsBeside = state.range(1) == 1;
    DecoderSettings::setCurrent(settings);
    if (state.range(0) == 0) setPhraseOverAnswer("fr", HUGE_VAL, HUGE_VAL);
    double total = 0, longest = 0;
    size_t heard = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (const WaitTake& take : takes) {
            double seconds = 0;
            heardTake(take, seconds);
            iteration += seconds;
            longest = std::max(longest, seconds);
            ++heard;
        }
        state.SetIterationTime(iteration);
        total += iteration;
    }
    setPhraseOverAnswer("fr", walk.phraseSearchedFrom, walk.phraseOverAnswer);
    DecoderSettings::setCurrent(before);
    state.counters["takes"] = double(takes.size());
    state.counters["mean_ms"] = 1000 * total / double(std::max<size_t>(1, heard));
    state.counters["longest_ms"] = 1000 * longest;
}

} // namespace

BENCHMARK(SpeechVerdictWait)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
