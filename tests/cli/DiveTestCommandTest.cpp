// divetest: its recorders, its offline families passing as they stand and
// failing exactly the line of a property a test breaks, and its live
// families over the loopback stand-in, scripted right and wrong.
#include "cli/selftest/DiveTestCommand.hpp"

#include "LiveServiceFixture.hpp"
#include "core/base/Diag.hpp"
#include "tests/core/base/TestSandbox.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gmock/gmock.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QThread>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <sstream>

namespace vellorin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One printed or reported check: its name, the detail after the dash and whether it passed. Tests
// fill it either straight from the check callback or by reading the command's output back.
struct Line {
    std::string name;
    std::string detail;
    bool ok;
};

struct Recorded {
    std::vector<Line> lines;
    CLI::DiveCheck check() {
        // The callback captures this object by pointer, so a Recorded has to stay where it is for
        // as long as a check may still report through it.
        return [this](const std::string& name, const std::string& detail, bool ok) {
            lines.push_back({name, detail, ok});
        };
    }
    // Keeps the order of reporting and any repeats. The live runs rely on both, since the two
    // conversations there each report a line named "the line is hung up cleanly".
    std::vector<std::string> failed() const {
        std::vector<std::string> names;
        for (const Line& line : lines)
            if (!line.ok) names.push_back(line.name);
        return names;
    }
    // Returns the first match, so a name reported twice needs an index into lines to reach its
    // second entry. A missing name yields a readable sentence instead of an error, and the
    // comparison that follows then fails with that text.
    std::string detailOf(const std::string& name) const {
        for (const Line& line : lines)
            if (line.name == name) return line.detail;
        return "(no line " + name + ")";
    }
};

// Writes 16-bit samples low byte first, the whole list repeated as often as asked. For example
// 16384 is 0x4000 and becomes the bytes 00 40, while -16384 is 0xC000 and becomes 00 C0.
QByteArray samples(std::initializer_list<int16_t> values, int repeat = 1) {
    QByteArray bytes;
    for (int round = 0; round < repeat; ++round)
        for (int16_t value : values) {
            // Going through the unsigned type keeps the bit pattern of a negative value, and makes
            // the shift by eight bring down its high byte without sign bits.
            const auto bits = static_cast<uint16_t>(value);
            bytes.append(static_cast<char>(bits & 0xff));
            bytes.append(static_cast<char>(bits >> 8));
        }
    return bytes;
}

// Leftover folders of divetest runs in the temporary folder.
std::set<std::string> sandboxes() {
    // An ordered set lets two snapshots be compared directly, whatever order the directory is
    // listed in. Tests take one before and one after a run, so a folder that was already there
    // does not count against the run.
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().starts_with("vellorin-divetest-")) found.insert(entry.path().string());
    return found;
}

TEST(DiveRecorders, ChunkLevelsAndSilence) {
    struct Case {
        const char* name;
        QByteArray chunk;
        double level;
    };
    // The level is the largest sample magnitude divided by 32767. A chunk with no whole sample in
    // it gives 0, and a trailing odd byte changes nothing: 32767 followed by a lone 0x55 still
    // gives 1.0.
    const std::vector<Case> cases = {
        {"empty", QByteArray(), 0},
        {"one byte", QByteArray(1, '\x7f'), 0},
        {"zeros", QByteArray(4800, '\0'), 0},
        {"full scale", samples({32767}, 2400), 1.0},
        {"odd byte ignored", samples({32767}) + QByteArray(1, '\x55'), 1.0},
        {"half", samples({16384, -16384}, 10), 16384.0 / 32767},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(CLI::Counter::level(c.chunk), c.level) << c.name;
    // The negative end of the range is one step longer than the positive one, so -32768 gives
    // 32768 / 32767, just above 1. A caller may not assume that a level stops at 1.
    EXPECT_GT(CLI::Counter::level(samples({-32768}, 10)), 1.0);

    // The empty chunk and the silent one are counted too, which gives 3. The peak is held rather
    // than replaced: the last chunk is silent, yet 100 / 32767 remains.
    CLI::Counter counter;
    counter.bump(QByteArray());
    counter.bump(samples({100, -100}));
    counter.bump(QByteArray(4800, '\0'));
    EXPECT_EQ(counter.count, 3);
    EXPECT_DOUBLE_EQ(counter.peakLevel, 100.0 / 32767);

    // True stands for a silent chunk, and an empty chunk counts as silent. One nonzero byte at the
    // very end of 4800 is enough to make the third entry false, so the whole chunk has to be
    // looked at.
    CLI::ChunkLog log;
    log.take(QByteArray());
    log.take(QByteArray(4800, '\0'));
    log.take(QByteArray(4799, '\0') + QByteArray(1, '\x01'));
    EXPECT_THAT(log.copy(), ElementsAre(true, true, false));
}

TEST(DiveRecorders, TheLiveLogSplitsOpeningFromReply) {
    CLI::LiveLog log;
    log.take(DiveEvent::ready());
    // Copied out before the second ready event, because that event may write the stamp again. The
    // check below accepts a kept stamp as well as a later one, and rules out one that goes
    // backwards.
    const auto firstReady = *log.readyAt;
    log.take(DiveEvent::ready());
    EXPECT_GE(*log.readyAt, firstReady);
    log.take(DiveEvent::teacherText("Bon"));
    log.take(DiveEvent::teacherText("jour."));
    // These 96000 bytes are the 2.0 seconds expected below, which makes 48000 bytes a second:
    // 16-bit mono at 24000 samples a second.
    log.take(DiveEvent::teacherAudio(QByteArray(96000, '\x01')));
    log.take(DiveEvent::of(DiveEvent::Kind::researching));
    // Setting this stamp is what divides the log. Teacher text and sound taken before it belong to
    // the opening, and what follows belongs to the reply. The 48000 bytes of the next event would
    // otherwise bring the opening to 3.0 seconds.
    log.askedAt = CLI::LiveLog::Clock::now();
    log.take(DiveEvent::teacherAudio(QByteArray(48000, '\x01')));
    log.take(DiveEvent::learnerText("Et "));
    log.take(DiveEvent::learnerText("alors ?"));
    log.take(DiveEvent::teacherText("À Madrid."));
    EXPECT_EQ(log.opening, "Bonjour.");
    EXPECT_DOUBLE_EQ(log.openingSeconds, 2.0);
    EXPECT_EQ(log.learner, "Et alors ?");
    EXPECT_EQ(log.reply, "À Madrid.");

    // The log keeps the event's first argument, its message, and not the "401" beside it. A
    // failure is not an end, so the end reason stays unset until an ended event arrives.
    log.take(DiveEvent::failed("refused", std::string("401")));
    EXPECT_EQ(log.failure, std::string("refused"));
    EXPECT_FALSE(log.endReason);
    // An end that carries no duration leaves the seconds unset rather than zero, so a reader can
    // tell the two apart.
    log.take(DiveEvent::ended("idle", std::nullopt));
    EXPECT_EQ(log.endReason, std::string("idle"));
    EXPECT_FALSE(log.seconds);
}

TEST(DiveFixtures, TheWalkMomentNamesTheCardsMistake) {
    // The walk fixture and the card fixture describe the same learner, so they have to change
    // together: what he said on the walk is the first mistake listed on the card.
    EXPECT_EQ(CLI::walkFixture().said, CLI::diveFixture().mistakes.at(0));
    EXPECT_EQ(CLI::walkFixture().verdict, "wrong");
    EXPECT_EQ(CLI::walkFixture().asked, "Pourquoi il l'a peint ?");
}

TEST(DiveOffline, EveryCheckHoldsWithItsDetail) {
    // Two recorders keep the families apart, so that the counts and the positions checked below
    // belong to one family each.
    Recorded conversation, walk;
    CLI::offlineDiveChecks(conversation.check());
    CLI::offlineWalkChecks(walk.check());
    EXPECT_THAT(conversation.failed(), IsEmpty());
    EXPECT_THAT(walk.failed(), IsEmpty());
    // These loops repeat the verdict of the two checks above, but print the detail of a failing
    // line as well as its name.
    for (const Line& line : walk.lines) EXPECT_TRUE(line.ok) << line.name << " — " << line.detail;
    for (const Line& line : conversation.lines) EXPECT_TRUE(line.ok) << line.name << " — " << line.detail;
    // The counts are asserted before the walk's lines are read by index. A check added to or
    // removed from either family has to be matched here, and inserting one early in the walk
    // family also shifts the two positions used at the end.
    ASSERT_EQ(conversation.lines.size(), 10u);
    ASSERT_EQ(walk.lines.size(), 11u);
    // Nine of the ten conversation lines are pinned to their exact detail. The details carry
    // counts and measurements, so a check that still passes but looks at fewer cases than before
    // shows up here.
    const std::vector<std::pair<std::string, std::string>> details = {
        {"the card is sent in the service's shape",
         "answer,deck,earlier,fields,isNew,lapses,mistakes,notetype,priorReviews,question"},
        {"a language-learning card sends its answer language beside its question language", "en \u2192 he"},
        {"a spoken goodbye hangs up", "10 heard"},
        {"conversation is never mistaken for a goodbye", "9 kept talking"},
        {"her sighs are heard, not written", "\u00ab Il n'est pas l\u00e0. Alors, en 1937\u2026 \u00bb"},
        {"the service's events are understood", ""},
        {"conversations merge across devices, once each", "2 for the card"},
        {"the teacher remembers what he asked, bounded", "18 chars, 601 chars"},
        {"a Mac's ten-channel microphone reaches the teacher whole, not as silence",
         "0 dB on every channel, 0 dB on the first alone, 0 dB from a one-channel microphone"},
    };
    for (const auto& [name, detail] : details) EXPECT_EQ(conversation.detailOf(name), detail) << name;
    EXPECT_EQ(walk.detailOf("the walk is sent in the service's shape, bounded as it bounds it"), "asked,said,verdict");
    EXPECT_EQ(walk.lines[1].detail, "37 cases");
    EXPECT_EQ(walk.lines[2].detail, "10 cases");
}

// Works out the expected tally by hand. Cards 1 and 3 have the words they need and are offered;
// cards 2 and 4 are withheld. Two of those four are image occlusion cards, and one of them, card
// 3, is offered.
TEST(DiveOffline, ADiveIsOfferedExactlyWhereTheTeacherHasWords) {
    testing_support::StoreSandbox sandbox;
    auto card = [](int64_t cid, const std::string& notetype, const std::string& question, const std::string& answer) {
        nlohmann::json made = testing_support::cardJson(cid, "Art");
        made["notetype"] = notetype;
        made["spoken_question"] = question;
        made["expected_answer"] = answer;
        return made;
    };
    // This card has both a question and an answer, so its deleted mark is all that keeps it out.
    // If it were counted, the detail would say that a dive is offered on 3.
    nlohmann::json deleted = card(5, "Basic", "Qui ?", "Lui");
    deleted["deleted"] = true;
    sandbox.writeBundle(testing_support::bundleJson({
        card(1, "Basic", "Qui a peint Guernica ?", ""),       // a question alone is enough
        card(2, "Image Occlusion", "Quelle ville ?", ""),     // an occlusion card needs its answer
        card(3, "Image Occlusion", "", "Madrid"),
        card(4, "Basic", "<img src=\"a.png\">", "<br>"),       // no words once the markup goes
        deleted,
    }));
    Recorded recorded;
    // The check receives a loader rather than a loaded store, so that a failure to load happens
    // inside the check, where the last part of this test wants it handled.
    CLI::offeredOnlyWithWords(recorded.check(), [&] { return Store::load(*sandbox.sync); });
    ASSERT_EQ(recorded.lines.size(), 1u);
    EXPECT_TRUE(recorded.lines[0].ok);
    EXPECT_EQ(recorded.lines[0].detail,
              "4 of 4 cases; his cards: offered on 2, withheld from 2 (1 of 2 image occlusion)");

    // A collection with no card, or none at all, is still judged on the cases, and passes on them.
    sandbox.writeBundle(testing_support::bundleJson({deleted}));
    // The recorder adds to its list, so the earlier line has to go before the next size check can
    // expect exactly one.
    recorded.lines.clear();
    CLI::offeredOnlyWithWords(recorded.check(), [&] { return Store::load(*sandbox.sync); });
    ASSERT_EQ(recorded.lines.size(), 1u);
    EXPECT_TRUE(recorded.lines[0].ok);
    EXPECT_EQ(recorded.lines[0].detail, "4 of 4 cases; his cards: offered on 0, withheld from 0 (0 of 0 image occlusion)");

    recorded.lines.clear();
    // The return type must be spelled out: a lambda that only throws would otherwise be deduced to
    // return void. The check survives the exception and still passes on its four built-in cases,
    // and just the start of the detail is compared.
    CLI::offeredOnlyWithWords(recorded.check(), []() -> Store { throw std::runtime_error("no bundle"); });
    ASSERT_EQ(recorded.lines.size(), 1u);
    EXPECT_EQ(recorded.lines[0].name, "a dive is offered only where the teacher has words to start from");
    EXPECT_TRUE(recorded.lines[0].detail.starts_with("4 of 4 cases; ")) << recorded.lines[0].detail;
    EXPECT_TRUE(recorded.lines[0].ok);
}

// A store that reads this device's conversation twice, as a loader without
// the merge rule would after a copy of it came back from another device.
DiveStore savedTwice(const fs::path& own, const std::optional<fs::path>& devices) {
    DiveStore store = DiveStore::load(own, devices);
    // Indexing creates an empty list when card 7 has no conversations yet, so the emptiness test
    // has to come before front(). Inserting an element of the vector into itself is allowed, since
    // insert copes with a reference into its own storage.
    std::vector<DiveRecord>& card = store.byCard[7];
    if (!card.empty()) card.insert(card.begin(), card.front());
    return store;
}

// Swaps one working part at a time through DiveSubjects and runs the whole offline mode. This
// shows that a check reacts to its own property and that its neighbours do not react with it.
TEST(DiveOffline, ABrokenPropertyFailsItsLineAloneAndTheRun) {
    struct Case {
        std::string fault;
        std::function<void(CLI::DiveSubjects&)> breakIt;
        std::string line; // the one failed line, as printed
    };
    // The faults are kept narrow. The first misses a single phrase and passes other text on to the
    // real detector; the second builds a proper walk and then puts the uncut text back. The third
    // turns the expected 2 conversations into 3, as its failed line shows.
    const std::vector<Case> cases = {
        {"a goodbye not detected",
         [](CLI::DiveSubjects& s) {
             s.isGoodbye = [](std::string_view text) { return text != "OK, au revoir." && DivePhrases::isGoodbye(text); };
         },
         "  \u2717 a spoken goodbye hangs up \u2014 missed [\"OK, au revoir.\"]"},
        {"a walk moment over its length limit",
         [](CLI::DiveSubjects& s) {
             s.makeWalk = [](std::string_view said, std::string_view verdict, std::string_view asked) {
                 DiveWalk walk = DiveWalk::make(said, verdict, asked);
                 walk.said = std::string(said);
                 return walk;
             };
         },
         "  \u2717 the walk is sent in the service's shape, bounded as it bounds it \u2014 asked,said,verdict"},
        {"a conversation saved twice", [](CLI::DiveSubjects& s) { s.loadStore = savedTwice; },
         "  \u2717 conversations merge across devices, once each \u2014 3 for the card"},
    };
    testing::PrivateTemporaryFolder temporary;
    const std::set<std::string> before = sandboxes();
    for (const Case& c : cases) {
        // Fresh subjects for each case, so that a fault from the previous round cannot add a
        // second failed line to this one.
        CLI::DiveSubjects subjects;
        c.breakIt(subjects);
        std::ostringstream out;
        // Stays empty when the command returns normally, so a run that should have failed but did
        // not is caught by the comparison below.
        std::string failure;
        try {
            CLI::diveTest({"offline"}, out, subjects);
        } catch (const CLI::TestFailure& failed) {
            failure = failed.failure;
        }
        EXPECT_EQ(failure, "divetest: 1 check(s) failed") << c.fault;
        std::vector<std::string> failedLines;
        std::istringstream lines(out.str());
        std::string last;
        // The step after the body copies the line just read, so once reading stops this holds the
        // final line printed, which is the summary.
        for (std::string line; std::getline(lines, line); last = line)
            if (line.starts_with("  \u2717 ")) failedLines.push_back(line);
        // Matching the complete list proves two things at once: the intended line failed, and no
        // other line did.
        EXPECT_THAT(failedLines, ElementsAre(c.line)) << c.fault << "\n" << out.str();
        EXPECT_EQ(last, "1 check(s) failed.") << c.fault;
    }
    // A failed run leaves nothing behind either.
    EXPECT_EQ(sandboxes(), before);
    // The run has to give the diagnostics folder back even when it leaves through an exception, or
    // later tests in the same process would inherit it.
    EXPECT_FALSE(Diag::directoryOverride());
}

TEST(DiveCommand, RunsTheOfflineFamiliesUnderTheirHeadersAndLeavesNothing) {
    testing::PrivateTemporaryFolder temporary;
    const std::set<std::string> before = sandboxes();
    // No word at all selects the offline families, and a word after the mode is ignored: both
    // forms must print the same headers.
    for (const CLI::Words& words : {CLI::Words{}, CLI::Words{"offline", "extra"}}) {
        std::ostringstream out;
        CLI::diveTest(words, out);
        std::vector<std::string> headers;
        std::istringstream lines(out.str());
        std::string last;
        for (std::string line; std::getline(lines, line); last = line)
            if (!line.starts_with("  ")) headers.push_back(line);
        EXPECT_THAT(headers, ElementsAre("deep dive \u2014 offline", "deep dive mid-walk \u2014 offline",
                                         "deep dive: all checks passed."))
            << out.str();
        EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("\u2717")));
    }
    EXPECT_EQ(sandboxes(), before);
    EXPECT_FALSE(Diag::directoryOverride());
}

TEST(DiveCommand, AnUnknownModeIsRefusedBeforeAnythingIsMade) {
    testing::PrivateTemporaryFolder temporary;
    const std::set<std::string> before = sandboxes();
    // The mode is matched exactly, including its case. An empty word is refused as well, unlike a
    // missing one, and is then reported as "divetest " with the trailing space.
    for (const char* word : {"offlien", "Offline", ""}) {
        std::ostringstream out;
        try {
            CLI::diveTest({word}, out);
            // Reached just when the command returned without refusing the word.
            ADD_FAILURE() << word;
        } catch (const CLI::UnknownCommand& refused) {
            EXPECT_EQ(refused.name, "divetest " + std::string(word));
        }
        // Nothing may be printed before the refusal, not even a header.
        EXPECT_EQ(out.str(), "") << word;
    }
    EXPECT_EQ(sandboxes(), before);
}


// The two live conversations over the stand-in, on a clock twenty times fast.
struct DiveLive : LiveServiceTest {
    void SetUp() override {
        // The base fixture goes first, because the script is written into the service that this
        // test reaches through it.
        LiveServiceTest::SetUp();
        scriptRight();
    }
    void scriptRight() { answerConversationsAsTheService(service->dive); }
    Recorded run(const std::string& mode) {
        Recorded recorded;
        std::ostringstream out;
        CLI::DiveSubjects subjects;
        subjects.timeScale = 0.05;
        // A test may run several times, and a failure left from the run before would look like one
        // of this run.
        failure.reset();
        try {
            CLI::diveTest({mode}, out, subjects);
        } catch (const CLI::TestFailure& failed) {
            failure = failed.failure;
        }
        printed = out.str();
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            const bool passed = line.starts_with("  \u2713 "), failed = line.starts_with("  \u2717 ");
            if (!passed && !failed) continue;
            // Both marks take three bytes in UTF-8, so the prefix is six bytes long whichever of
            // them starts the line, and one length serves for both.
            const std::string text = line.substr(std::string("  \u2713 ").size());
            // The first dash separates name from detail, so a later dash stays in the detail. The
            // separator is five bytes, a three-byte dash between two spaces. Without one, the
            // whole text becomes the name and the detail is empty.
            const size_t dash = text.find(" \u2014 ");
            recorded.lines.push_back({text.substr(0, dash), dash == std::string::npos ? "" : text.substr(dash + 5),
                                      passed});
        }
        return recorded;
    }
    std::string printed;
    // Unset after a run that passed, which keeps a normal return apart from a failure with an
    // empty message.
    std::optional<std::string> failure; // what the command line reports before exiting 1
};

TEST_F(DiveLive, AServiceThatAnswersAsItMustPassesBothConversations) {
    const Recorded recorded = run("proxy");
    EXPECT_THAT(recorded.failed(), IsEmpty()) << printed;
    // Five lines come from the first conversation and two from the mid-walk one. Positions 4 and 6
    // are therefore the two hang-up lines, which share a name and can be told apart by index
    // alone.
    ASSERT_EQ(recorded.lines.size(), 7u) << printed;
    EXPECT_THAT(printed, ::testing::StartsWith("deep dive \u2014 through " + service->base().toString().toStdString()));
    EXPECT_THAT(printed, HasSubstr("\ndeep dive mid-walk \u2014 through "));
    EXPECT_THAT(recorded.detailOf("the conversation opens"), ::testing::StartsWith("live in "));
    EXPECT_THAT(recorded.lines[4].detail, ::testing::StartsWith("learner after "));
    // His question went up as speech, and both conversations were closed from his side.
    const auto& received = service->dive.received;
    const auto ends = std::count_if(received.begin(), received.end(),
                                    [](const nlohmann::json& m) { return m.value("type", "") == "dive.end"; });
    // One for each conversation. A line dropped without this message would leave the count short.
    EXPECT_EQ(ends, 2);
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received.front()["card"]["question"], "Qui a peint Guernica ?");
    EXPECT_EQ(received.front()["language"], "fr");
    EXPECT_FALSE(received.front().contains("walk"));
    // The search begins after the first message, which is the start of the first conversation, and
    // so finds the start of the mid-walk one.
    const auto second = std::find_if(received.begin() + 1, received.end(),
                                     [](const nlohmann::json& m) { return m.value("type", "") == "dive.start"; });
    ASSERT_NE(second, received.end());
    EXPECT_EQ((*second)["walk"]["asked"], "Pourquoi il a peint Guernica ?");
    EXPECT_EQ((*second)["walk"]["verdict"], "wrong");
    EXPECT_GT(service->dive.audioBytes, 48000);
}

// Each script spoils one thing in an otherwise correct service, and the expected list is compared
// in order and with repeats. That is why the two hang-up lines appear twice where both
// conversations are affected.
TEST_F(DiveLive, EachWayOfAnsweringWrongFailsTheLinesThatJudgeIt) {
    struct Case {
        std::string fault;
        std::function<void(LoopbackDive&)> script;
        std::vector<std::string> failing;
    };
    // The faults differ in reach. A wrong reply touches a single line. A service that ends by
    // itself leaves both openings intact but fails the four lines that need the line to stay open,
    // and a refusal fails all seven.
    const std::vector<Case> cases = {
        {"an opening too short to be spoken", [](LoopbackDive& d) { d.script.spokenVoice = false; },
         {"the teacher speaks first, on the card"}},
        {"his question not heard", [](LoopbackDive& d) { d.script.heardLearner = "Et il est où, ce tableau ?"; },
         {"his spoken question is heard"}},
        {"an answer that names no place",
         [](LoopbackDive& d) { d.script.reply = "C'est une très bonne question, vraiment passionnante, oui."; },
         {"she answers it, in French"}},
        {"a mid-walk opening beside his question",
         [](LoopbackDive& d) { d.script.opening = "Parlons un peu de ce tableau, veux-tu bien ?"; },
         {"mid-walk, she opens on his question"}},
        {"a service that ends the conversation itself",
         [](LoopbackDive& d) { d.script.endsWith = "limit"; },
         {"his spoken question is heard", "she answers it, in French", "the line is hung up cleanly",
          "the line is hung up cleanly"}},
        {"a refused conversation",
         [](LoopbackDive& d) { d.failAfterStart = "Les conversations sont en pause."; },
         {"the conversation opens", "the teacher speaks first, on the card", "his spoken question is heard",
          "she answers it, in French", "the line is hung up cleanly", "mid-walk, she opens on his question",
          "the line is hung up cleanly"}},
    };
    for (const Case& c : cases) {
        // The order matters: a new service first, so no earlier fault survives, then the correct
        // script, and last the fault laid over it.
        restart();
        scriptRight();
        c.script(service->dive);
        const Recorded recorded = run("proxy");
        EXPECT_EQ(recorded.failed(), c.failing) << c.fault << "\n" << printed;
        // The summary has to agree with the list, so a refusal must print 7 and the service that
        // ends by itself must print 4.
        EXPECT_THAT(printed, ::testing::EndsWith(std::to_string(c.failing.size()) + " check(s) failed.\n")) << c.fault;
    }
}

TEST_F(DiveLive, SpeechTheServiceCannotMakeFailsTheFirstConversationAtItsStart) {
    // The learner's question is the one reply to the speech endpoint of the run.
    struct Fault {
        std::string fault;
        TutorStandIn::Scripted reply;
        std::string why; // the failed line's detail
    };
    // The three replies fail at different depths. The refusal carries its own message through to
    // the line, 2000 bytes are turned away for their size, and 40000 bytes of the letter x are
    // long enough but cannot be decoded.
    const std::vector<Fault> faults = {
        {"a refusal", TutorStandIn::refusal(503, "unavailable", "La synth\u00e8se est en panne."),
         "La synth\u00e8se est en panne."},
        {"a reply too short to be speech", {200, QByteArray(2000, '\x7f'), {{"Content-Type", "audio/mpeg"}}, {}, false},
         "2000 bytes of speech, too few to be the question"},
        {"a reply that is no audio", {200, QByteArray(40000, 'x'), {{"Content-Type", "audio/mpeg"}}, {}, false},
         "the service's speech could not be read as audio"},
    };
    for (const auto& [fault, reply, why] : faults) {
        restart();
        scriptRight();
        service->standIn.script("/v1/tutor/speak", reply);
        const Recorded recorded = run("proxy");
        // The first line is read by index below, so an empty record has to stop the test here.
        ASSERT_FALSE(recorded.lines.empty()) << fault << "\n" << printed;
        EXPECT_EQ(recorded.lines[0].name, "the spoken question could be synthesized") << fault;
        EXPECT_EQ(recorded.lines[0].detail, why) << fault;
        EXPECT_THAT(recorded.failed(), ElementsAre("the spoken question could be synthesized")) << fault << printed;
        // No conversation was opened for it; the mid-walk one still ran.
        EXPECT_THAT(printed, ::testing::Not(HasSubstr("the conversation opens"))) << fault;
        EXPECT_THAT(printed, HasSubstr("mid-walk, she opens on his question")) << fault;
        EXPECT_THAT(printed, ::testing::EndsWith("\n1 check(s) failed.\n")) << fault;
        // The skipped conversation counts as one failure, not as five, because its other lines are
        // not reported.
        EXPECT_EQ(failure, "divetest: 1 check(s) failed") << fault;
    }
}

TEST_F(DiveLive, AServiceThatEndsItselfShowsItsReasonAndAFailureItsMessage) {
    service->dive.script.endsWith = "limit";
    service->dive.script.endSeconds = 1800;
    Recorded recorded = run("proxy");
    ASSERT_EQ(recorded.lines.size(), 7u) << printed;
    // The first conversation reports both the reason and the duration, while the mid-walk line
    // checked next gives the reason alone.
    EXPECT_EQ(recorded.lines[4].detail, "limit after 1800 s");
    EXPECT_EQ(recorded.lines[6].detail, "limit");

    restart();
    scriptRight();
    service->dive.failAfterStart = "Les conversations sont en pause.";
    recorded = run("proxy");
    ASSERT_EQ(recorded.lines.size(), 7u) << printed;
    EXPECT_EQ(recorded.lines[0].detail, "Les conversations sont en pause.");
    // With no end received there is neither a reason nor a duration, and -1 is what the line
    // prints in place of the seconds.
    EXPECT_EQ(recorded.lines[4].detail, "no end after -1 s");
    EXPECT_EQ(recorded.lines[6].detail, "Les conversations sont en pause.");
}


// Gives the trimmed output, or an empty string when the command exits with an error. A command
// that prints nothing also gives an empty string, so the result is worth testing just for calls
// that print, such as load-module with its module number.
QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    process.waitForFinished();
    return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()).trimmed() : QString();
}

// Each route change makes the other null sink the server's default output, as
// choosing another output does, and waits for the conversation's engine to
// rebuild itself; whether each change brought its rebuild is kept.
struct DefaultSinkSwitch {
    // Tells which sink was chosen last; false is the one the voice plays into. It flips at each
    // change, so two changes end where they began.
    bool other = false;
    // One entry for each route change, holding how many rebuilds were seen: 0 when the wait ran
    // out.
    std::vector<int> rebuilds;
};

// The shared pointer is taken by value, so the coroutine keeps the record alive across its waits.
// The audio is a plain reference, and the caller has to keep it alive until the task is done.
QCoro::Task<> switchDefaultSink(std::shared_ptr<DefaultSinkSwitch> switching, DiveAudio& audio) {
    // Read before the sink is changed. Read afterwards, it could already include the rebuild being
    // waited for, and the loop would then run to its two-second limit.
    const int before = audio.rebuilds();
    switching->other = !switching->other;
    pactl({"set-default-sink", switching->other ? "vellorin_other" : "vellorin_null"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (audio.rebuilds() == before && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    switching->rebuilds.push_back(audio.rebuilds() - before);
}

// The conversation's audio on a private sound server (tests/with-pulse.sh): a
// French voice plays into its null sink, whose monitor is the microphone; a
// second null sink stands by as another output.
class DiveAudioOverNullSoundServer : public ::testing::Test {
protected:
    // Prepares the room in order: the recording, the second sink, the player, then a wait until
    // the voice is really playing. Skipping leaves this method early, and TearDown runs all the
    // same.
    void SetUp() override {
        const std::string runtime = Environment::value("PULSE_RUNTIME_PATH").value_or("");
        if (runtime.find("vellorin-pulse-") == std::string::npos)
            GTEST_SKIP() << "runs beside a sound server of its own (tests/with-pulse.sh)";
        CLI::ensureLiveApplication();
        const fs::path voice = folder.path() / "voice.wav";
        std::string words;
        // The sentence is repeated fifteen times because the recording is played once and not
        // looped, and it has to last while the microphones are being checked.
        for (int i = 0; i < 15; ++i) words += "Pourquoi il a peint Guernica en noir et blanc ? ";
        if (QProcess::execute("espeak-ng", {"-v", "fr", "-w", QString::fromStdString(voice.string()),
                                            QString::fromStdString(words)}) != 0)
            GTEST_SKIP() << "espeak-ng could not speak";
        other = pactl({"load-module", "module-null-sink", "sink_name=vellorin_other", "rate=48000", "channels=2",
                       "norewinds=1"});
        ASSERT_FALSE(other.isEmpty()) << "no second null sink";
        // A short latency, so the null sink renders (and its monitor records) in small blocks; played
        // into that sink by name, so the voice stays in the room when the default output changes.
        player.start("paplay",
                     {"--latency-msec=20", "--device=vellorin_null", QString::fromStdString(voice.string())});
        ASSERT_TRUE(player.waitForStarted());
        // The room is heard once the voice plays into the sink.
        for (int tries = 0; tries < 100; ++tries) {
            // Asks up to a hundred times with 20 ms between, so roughly two seconds plus the time
            // the tool itself takes. An empty list means that nothing is playing yet.
            QProcess inputs;
            inputs.start("pactl", {"list", "sink-inputs", "short"});
            inputs.waitForFinished();
            if (!inputs.readAllStandardOutput().trimmed().isEmpty()) break;
            QThread::msleep(20);
        }
        QThread::msleep(300);
    }
    void TearDown() override {
        // Still empty when SetUp skipped before loading the module, and then there is nothing to
        // put back.
        if (!other.isEmpty()) {
            // The default goes back to the first sink before the second is unloaded, so the server
            // is not left to choose a replacement itself.
            pactl({"set-default-sink", "vellorin_null"});
            pactl({"unload-module", other});
            // The sound library follows the server's changes on its own thread, and tears its connection
            // down at exit without waiting for it: a change still arriving then aborted the process.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (std::chrono::steady_clock::now() < deadline && listsOther()) QThread::msleep(20);
            QThread::msleep(100);
        }
        // Covers a player that was never started as well as one that reached the end of the
        // recording. Otherwise it is killed and waited for, so that the process is gone before its
        // QProcess is destroyed.
        if (player.state() == QProcess::NotRunning) return;
        player.kill();
        player.waitForFinished();
    }
    std::string run(const CLI::DiveSubjects& subjects) {
        std::ostringstream out;
        try {
            CLI::diveTest({"audio"}, out, subjects);
        } catch (const CLI::TestFailure& failed) {
            // Added after the command's own text, so a failed run cannot end with the line saying
            // that all checks passed.
            out << "FAILED: " << failed.failure << "\n";
        }
        return out.str();
    }
    static bool listsOther() {
        // Asks Qt and not the server, because the wait in TearDown is for this process to have
        // noticed the change. The device id is compared with the sink's name.
        const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
        return std::any_of(outputs.begin(), outputs.end(),
                           [](const QAudioDevice& device) { return device.id() == "vellorin_other"; });
    }
    static std::vector<std::string> failedLines(const std::string& printed) {
        std::vector<std::string> lines;
        std::istringstream in(printed);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("  \u2717 ")) lines.push_back(line);
        return lines;
    }
    // Declared before the player and so destroyed after it, which keeps the voice file in place
    // while the player exists.
    TemporaryFolder folder;
    QProcess player;
    QString other; // the second null sink's module
};

TEST_F(DiveAudioOverNullSoundServer, BothMicrophonesHearTheRoomAndTheGateHoldsAcrossOutputsChosenMidRun) {
    auto switching = std::make_shared<DefaultSinkSwitch>();
    CLI::DiveSubjects subjects;
    // The hook runs once for each of the two microphones and both calls share one record: the
    // first moves the default to the other sink, the second moves it back.
    subjects.changeRoute = [switching](DiveAudio& audio) { return switchDefaultSink(switching, audio); };
    const std::string printed = run(subjects);
    EXPECT_THAT(failedLines(printed), IsEmpty()) << printed;
    EXPECT_THAT(printed, HasSubstr("\ndeep dive mid-walk \u2014 the walk's microphone, lent\n"));
    EXPECT_THAT(printed, ::testing::EndsWith("deep dive: all checks passed.\n"));
    // The engine of its own microphone and the lent one each rebuilt itself for its new output.
    EXPECT_THAT(switching->rebuilds, ElementsAre(1, 1)) << printed;
}

// A clock that jumps 10 s at every reading, so the teacher is never still speaking.
struct RacingClock : SpeechClock {
    mutable std::atomic<int64_t> readings = 0;
    // The n-th reading is the real time plus 10n seconds, so two readings taken together still lie
    // ten seconds apart. The counter is mutable because now() is const, and atomic so that
    // readings from several threads do not collide.
    TimePoint now() const override { return std::chrono::steady_clock::now() + std::chrono::seconds(10 * ++readings); }
};

// The system's engine, whose player says at once that every buffer has been played.
class ForgetfulEngine final : public DiveAudioEngine {
public:
    explicit ForgetfulEngine(std::unique_ptr<DiveAudioEngine> inner) : inner(std::move(inner)) {}
    void setVoiceProcessing(bool on) override { inner->setVoiceProcessing(on); }
    AudioInput::Route inputRoute() override { return inner->inputRoute(); }
    AudioFormat outputFormat() override { return inner->outputFormat(); }
    void installTap(AudioFormat format, Tap tap) override { inner->installTap(format, std::move(tap)); }
    void removeTap() override { inner->removeTap(); }
    void start() override { inner->start(); }
    void stop() override { inner->stop(); }
    bool isRunning() const override { return inner->isRunning(); }
    // The sound still goes to the real player, but with an empty callback, so the notice is given
    // once, here, before this method returns. The caller therefore sees no buffer outstanding
    // while the tone is in fact being heard.
    void schedule(std::vector<float> samples, std::function<void()> played) override {
        inner->schedule(std::move(samples), {});
        if (played) played();
    }
    void play() override { inner->play(); }
    void stopPlayer() override { inner->stopPlayer(); }
    bool isPlaying() const override { return inner->isPlaying(); }
    void setOutputVolume(float volume) override { inner->setOutputVolume(volume); }

private:
    std::unique_ptr<DiveAudioEngine> inner;
};

TEST_F(DiveAudioOverNullSoundServer, AGateThatLetsHerVoiceThroughFailsItsLineAlone) {
    CLI::DiveSubjects subjects;
    // Replaces the parts for the lent microphone alone. Clock and engine are bent together, so
    // that neither the time passed nor the buffers still to play suggest that she is speaking.
    subjects.lentAudio = [] {
        DiveAudio::Dependencies leaky;
        leaky.clock = std::make_shared<RacingClock>();
        // The first pair of parentheses fetches the system's engine factory and the second calls
        // it, so each request wraps a new real engine.
        leaky.engines = [] { return std::make_unique<ForgetfulEngine>(DiveAudioEngine::system()()); };
        return leaky;
    };
    const std::string printed = run(subjects);
    // The lent microphone's lines alone: the engine's own, before them, do not use the gate.
    const std::string header = "deep dive mid-walk \u2014 the walk's microphone, lent\n";
    const size_t lent = printed.find(header);
    // Must hold before the text is cut, since substr throws when given the position that means not
    // found.
    ASSERT_NE(lent, std::string::npos) << printed;
    const std::vector<std::string> failed = failedLines(printed.substr(lent));
    ASSERT_EQ(failed.size(), 1u) << printed;
    EXPECT_THAT(failed[0], ::testing::StartsWith("  \u2717 on a loudspeaker it is silent while she speaks \u2014 "));
    // Her voice came through: chunks with sound while the tone played.
    EXPECT_THAT(failed[0], ::testing::ContainsRegex(" chunks silent [01]*1[01]*$"));
    // The number of failures is left open here, because the lines before the lent microphone's are
    // outside what this test judges.
    EXPECT_THAT(printed, ::testing::HasSubstr(" check(s) failed.\nFAILED: divetest: "));
}

} // namespace
} // namespace vellorin::test
