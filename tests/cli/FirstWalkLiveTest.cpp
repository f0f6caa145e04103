// firstruntest live against the loopback stand-in of the tutor service:
// graded as the service must grade (the two wrong answers wrong, the three
// answers in other words accepted, the written answers correct) and speaking
// MP3, every check holds; scripted wrong in one way at a time, the checks
// that judge that way fail and the run still ends with its tally. The token
// never shows. The walk's pauses pass at once.
#include "LiveServiceFixture.hpp"
#include "cli/selftest/FirstWalkChecks.hpp"
#include "live/speech/STTError.hpp"
#include "live/walk/WalkClock.hpp"

#include <gmock/gmock.h>
#include <qcoro/qcorotimer.h>

#include <sstream>

namespace vellorin::test {
namespace {

using Grade = TutorStandIn::Grade;

// How the service grades the answers the walk's script gives in other words.
void gradeAsTheService(const std::string& back, const std::string& transcript, Grade& grade) {
    if (transcript == "Einstein") {
        grade = {"correct", "Yes, " + back + ".", std::nullopt, 0.9};
    } else if (transcript == "I think it was Austen") {
        grade = {"partial", "Nearly: it is " + back + ".", std::nullopt, 0.7};
    }
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The check lines, by their mark.
std::vector<std::string> checks(const std::string& out, const std::string& mark) {
    std::vector<std::string> found;
    for (const std::string& line : linesOf(out)) {
        if (line.starts_with("  " + mark + " ")) found.push_back(line.substr(mark.size() + 3));
    }
    return found;
}

// The wall's time, its pauses over once the event loop has turned.
struct PassingClock : WalkClock {
    std::shared_ptr<WalkClock> wall = WalkClock::system();
    int pauses = 0;
    double now() const override { return wall->now(); }
    QCoro::Task<> sleep(std::chrono::milliseconds, std::stop_token stop) override {
        if (stop.stop_requested()) throw SpeechCancelled();
        ++pauses;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (stop.stop_requested()) throw SpeechCancelled();
    }
};

struct FirstWalkLive : LiveServiceTest {
    void SetUp() override {
        LiveServiceTest::SetUp();
        begin();
        clockOverride.emplace(clock);
    }
    void TearDown() override {
        clockOverride.reset();
        LiveServiceTest::TearDown();
    }
    // A fresh stand-in that grades as the service must, its token file the owner's alone.
    void begin() {
        restart();
        fs::permissions(tokenFile(), fs::perms::owner_read | fs::perms::owner_write);
        service->standIn.speaksMP3 = true;
        service->standIn.grading = gradeAsTheService;
    }
    std::shared_ptr<PassingClock> clock = std::make_shared<PassingClock>();
    std::optional<CLI::FirstWalk::ClockOverride> clockOverride;
};

TEST_F(FirstWalkLive, AServiceThatGradesAsItMustPassesEveryCheck) {
    const Outcome outcome = run({"firstruntest", "live"});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const std::vector<std::string> lines = linesOf(outcome.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), ::testing::StartsWith("first walk, live \u2014 " + service->base().toString().toStdString() +
                                                   " (sandbox: vellorin-firstwalk-"));
    EXPECT_EQ(lines.back(),
              "a newcomer's first walk on the starter deck is asked, heard, corrected and written, in English.");
    EXPECT_THAT(checks(outcome.out, "\u2717"), ::testing::IsEmpty()) << outcome.out;
    EXPECT_THAT(outcome.out, ::testing::HasSubstr("said: Sydney   ->  wrong, grade 1"));
    EXPECT_THAT(outcome.out, ::testing::HasSubstr("an answer in other words is taken: \u00abI think it was Austen\u00bb"));
    EXPECT_GT(clock->pauses, 0) << "the walk paused on a clock of its own";
    // Nothing of the sandbox stays behind.
    const size_t named = lines.front().find("(sandbox: ");
    ASSERT_NE(named, std::string::npos);
    const std::string sandbox = lines.front().substr(named + 10, lines.front().size() - named - 11);
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / sandbox)) << sandbox;
}

struct GradingFault {
    std::string fault;
    std::function<void(TutorStandIn&)> script;
    std::vector<std::string> failing; // the beginnings of the failed check lines
};

std::function<void(TutorStandIn&)> regrade(std::function<void(const std::string&, const std::string&, Grade&)> also) {
    return [also](TutorStandIn& standIn) {
        standIn.grading = [also](const std::string& back, const std::string& transcript, Grade& grade) {
            gradeAsTheService(back, transcript, grade);
            also(back, transcript, grade);
        };
    };
}

const std::vector<GradingFault>& gradingFaults() {
    static const std::vector<GradingFault> cases = {
        {"the service stops grading after the first answer",
         [](TutorStandIn& standIn) {
             standIn.onRequest = [&standIn, graded = 0](const ServiceRequest& request) mutable {
                 if (request.url.path() == "/v1/tutor/grade" && ++graded == 1) {
                     for (int i = 0; i < 20; ++i)
                         standIn.script("/v1/tutor/grade", TutorStandIn::refusal(503, "unavailable", "Down."));
                 }
             };
         },
         {"the walk finished over its whole queue", "each of the first"}},
        {"a wrong answer is accepted",
         regrade([](const std::string&, const std::string& said, Grade& grade) {
             if (said == "Sydney") grade = {"correct", "Correct.", std::nullopt, 0.9};
         }),
         {"a wrong answer is Again", "the correction gives the answer"}},
        {"the correction leaves the answer out",
         regrade([](const std::string&, const std::string& said, Grade& grade) {
             if (said == "Sydney") grade.feedback = "Not quite.";
         }),
         {"the correction gives the answer"}},
        {"answers in other words are graded on their letters",
         [](TutorStandIn& standIn) { standIn.grading = nullptr; },
         // A year said in words reaches the service as the card's digits, so letters alone take it.
         {"an answer in other words is taken: \u00abEinstein"}},
        {"written answers are only partly right",
         regrade([](const std::string& back, const std::string& said, Grade& grade) {
             if (said == back) grade = {"partial", "Almost.", std::nullopt, 0.6};
         }),
         {"the answer as written is correct"}},
        {"the teacher corrects in French",
         regrade([](const std::string&, const std::string&, Grade& grade) { grade.feedback = "C\u2019est juste."; }),
         {"the teacher asks and corrects in English"}},
        {"a verdict has no words",
         regrade([](const std::string&, const std::string& said, Grade& grade) {
             if (said == "I don't know") grade.feedback = " \t";
         }),
         {"every verdict has words to say"}},
        {"the service speaks WAV", [](TutorStandIn& standIn) { standIn.speaksMP3 = false; },
         {"everything said is speech from the service"}},
    };
    return cases;
}

// One case per test, so that the walks, which mostly wait on the service, run side by side.
struct FirstWalkLiveFault : FirstWalkLive, ::testing::WithParamInterface<size_t> {};

TEST_P(FirstWalkLiveFault, FailsTheChecksThatJudgeIt) {
    const GradingFault& c = gradingFaults()[GetParam()];
    {
        SCOPED_TRACE(c.fault);
        c.script(service->standIn);
        const Outcome outcome = run({"firstruntest", "live"});
        EXPECT_EQ(outcome.status, 1);
        const std::vector<std::string> failed = checks(outcome.out, "\u2717");
        for (const std::string& name : c.failing) {
            EXPECT_TRUE(std::any_of(failed.begin(), failed.end(), [&](const std::string& line) {
                return line.starts_with(name);
            })) << name << " did not fail:\n" << outcome.out;
        }
        EXPECT_THAT(outcome.out, ::testing::HasSubstr(std::to_string(failed.size()) + " check(s) failed.\n"));
        EXPECT_EQ(outcome.err, "error: FAILED: firstruntest live: " + std::to_string(failed.size()) + " check(s) failed\n");
    }
}

INSTANTIATE_TEST_SUITE_P(EachWayOfGradingWrong, FirstWalkLiveFault, ::testing::Range<size_t>(0, gradingFaults().size()));

} // namespace
} // namespace vellorin::test
