// One walk turn's own work, without audio or service time: from the end of
// the learner's answer to the grade request leaving, and from the grade reply
// to the verdict's playback starting (recording the review, the verdict text,
// its clip from the speech cache). Ears, service and audio answer at once;
// the question preparer is the real one over a speech cache already filled.
#include "core/base/TeacherLanguage.hpp"
#include "live/app/AppModel.hpp"
#include "live/client/Await.hpp"
#include "live/walk/ClientTutorPreparer.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/walk/WalkScript.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace vellorin;
using namespace vellorin::walk_testing;
using Clock = std::chrono::steady_clock;

// Sets both how many cards go into the bundle and how many verdicts must be played: a walk with
// any other count ends the benchmark with an error.
constexpr int cardsPerWalk = 10;
// The fake clock and the due queue both take this one moment, so the answers are lined up for the
// cards due at the time the walk sees.
constexpr double walkTime = 1'767'400'000.0;

struct Marks {
    std::vector<Clock::time_point> answerEnded, gradeSent, replied, verdictPlayed;
    // Raised by the grade reply and lowered by the next playback, so questions and other lines
    // leave no stamp.
    bool awaitingVerdict = false;
};

struct InstantVoice : TTSProvider {
    QCoro::Task<QByteArray> synthesize(std::string) override { co_return QByteArray(16'000, 'x'); }
    std::string voiceFingerprint() const override { return "bench"; }
};

struct TimedEars : ScriptedEars {
    explicit TimedEars(Marks& marks) : marks(marks) {}
    QCoro::Task<ListenResult> listen(std::optional<std::string>, Duration, Duration, Duration,
                                     std::optional<Duration> wordsBy, OnUpdate, WhileSpeaking, InterruptIf,
                                     std::stop_token) override {
        // A listen with a words deadline hears silence, and neither uses up an answer nor leaves a
        // stamp.
        if (wordsBy) co_return silence();
        ListenResult heard = said(answers.empty() ? "" : answers.front(), 1.2);
        if (!answers.empty()) answers.pop_front();
        marks.answerEnded.push_back(Clock::now());
        co_return heard;
    }
    // Taken from the front, one per listen without a words deadline; once empty, the learner says
    // an empty string.
    std::deque<std::string> answers;
    Marks& marks;
};

struct TimedService : ScriptedService {
    explicit TimedService(Marks& marks) : marks(marks) {}
    QCoro::Task<GradeOutcome> grade(GradeRequest request) override {
        // This stamp comes first and the reply's stamp after the outcome is built, so building it
        // falls in neither interval.
        marks.gradeSent.push_back(Clock::now());
        GradeOutcome outcome = TutorRules::gradeOutcome("correct", "Right.", std::nullopt, 0.9, request.onsetSeconds);
        marks.replied.push_back(Clock::now());
        marks.awaitingVerdict = true;
        co_return outcome;
    }
    Marks& marks;
};

struct TimedAudio : SilentAudio {
    explicit TimedAudio(Marks& marks) : marks(marks) {}
    QCoro::Task<> play(std::filesystem::path) override {
        if (marks.awaitingVerdict) {
            marks.verdictPlayed.push_back(Clock::now());
            marks.awaitingVerdict = false;
        }
        co_return;
    }
    Marks& marks;
};

// Averages to[i] - from[i] over the shorter list's length, and gives 0 when either is empty.
// Starts at 0 and 100 µs with ends at 30 and 150 µs give (30 + 50) / 2 = 40.
double meanMicroseconds(const std::vector<Clock::time_point>& from, const std::vector<Clock::time_point>& to) {
    size_t n = std::min(from.size(), to.size());
    if (n == 0) return 0;
    double total = 0;
    for (size_t i = 0; i < n; ++i)
        total += std::chrono::duration<double, std::micro>(to[i] - from[i]).count();
    return total / double(n);
}

void WalkTurnOverhead(benchmark::State& state) {
    application();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    double answerToGrade = 0, replyToVerdict = 0;
    int walks = 0;
    for (auto _ : state) {
        // A new store for each iteration, so reviews recorded by one walk do not carry over into
        // the next.
        testing_support::StoreSandbox sandbox;
        nlohmann::json cards = nlohmann::json::array();
        for (int i = 1; i <= cardsPerWalk; ++i)
            cards.push_back(testing_support::cardJson(100 + i, "Geo"));
        sandbox.writeBundle(testing_support::bundleJson(cards));
        auto clock = std::make_shared<FakeClock>();
        clock->at = walkTime;
        AppModel model(*sandbox.sync, [clock] { return clock->at; });
        model.reload();

        Marks marks;
        auto ears = std::make_shared<TimedEars>(marks);
        for (const auto& card : model.store()->dueQueue(walkTime, std::nullopt, true, 1200, std::nullopt))
            ears->answers.push_back(card.expected_answer);
        auto preparer = std::make_shared<ClientTutorPreparer>(
            sandbox.support(), model.store()->appReviews, std::make_shared<InstantVoice>(),
            [](BundleCard, std::optional<std::string>) -> QCoro::Task<std::vector<std::string>> { co_return {}; },
            std::nullopt, "walk:bench", MnemonicStore{});
        // The cache holds every line the walk will speak, as after the first walk of a day.
        for (const auto& card : model.store()->cards)
            blockingWait(preparer->prepared(card));
        // These two lines start with the text TimedService replies with; if that text changes,
        // change them too, or synthesis could land inside the timed stretch.
        blockingWait(preparer->speech("Right. Well remembered."));
        blockingWait(preparer->speech("Right."));

        TutorEngine::Parts parts;
        parts.clock = clock;
        parts.supportDir = sandbox.support();
        auto service = std::make_shared<TimedService>(marks);
        TutorEngine::ServiceFactory factory = [&](const Store&,
                                                  const LanguageGuide&) -> QCoro::Task<TutorEngine::Service> {
            // The inner lambda keeps its own shared pointer, so the returned service does not lean
            // on this coroutine's locals.
            auto given = ears;
            co_return TutorEngine::Service{service, preparer,
                                           [given]() -> QCoro::Task<std::shared_ptr<WalkEars>> { co_return given; }};
        };
        TutorEngine engine(model, std::make_shared<TimedAudio>(marks), std::nullopt, std::nullopt, std::nullopt,
                           factory, parts);
        engine.start();
        blockingWait(engine.finished());
        if (marks.verdictPlayed.size() != size_t(cardsPerWalk)) {
            state.SkipWithError("the walk did not grade every card");
            // Leaves the loop rather than the function, so the language override is still cleared
            // below.
            break;
        }
        double first = meanMicroseconds(marks.answerEnded, marks.gradeSent);
        double second = meanMicroseconds(marks.replied, marks.verdictPlayed);
        answerToGrade += first;
        replyToVerdict += second;
        ++walks;
        // The library expects seconds: means of 300 and 700 µs are reported as 0.001. This is the
        // time of an average turn, not of the whole walk.
        state.SetIterationTime((first + second) / 1e6);
    }
    if (walks > 0) {
        state.counters["answer_to_grade_us"] = answerToGrade / walks;
        state.counters["reply_to_verdict_us"] = replyToVerdict / walks;
    }
    TeacherLanguage::setOverride(std::nullopt);
}
// Manual time makes the library use the reported turn time and ignore the set-up. The fixed count
// matters because the library would otherwise choose one from those tiny times, repeating the
// costly set-up far more often.
BENCHMARK(WalkTurnOverhead)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);

} // namespace
