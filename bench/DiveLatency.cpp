// The conversation's latencies over the loopback stand-in of the service,
// and the memory a long conversation holds:
// - from "dive.ready" to the teacher's first audio handed to the player
//   (the 0.2 s preroll included, on a silent audio engine);
// - from the learner's last microphone chunk to the stand-in's first reply frame;
// - resident memory over a 10-minute conversation of teacher audio and text,
//   per minute, which should stay flat beyond the transcript.
#include "LoopbackService.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/client/Await.hpp"
#include "live/client/VeruduvaClient.hpp"
#include "live/dive/DiveLink.hpp"
#include "live/dive/DiveSession.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/dive/DiveFakes.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <fstream>
#include <unistd.h>

namespace {

using namespace vellorin;
using Clock = std::chrono::steady_clock;

// Drives conversations without a real service or sound device. Two benchmarks talk to a loopback
// service through the client made here: one runs a whole session with fake audio, the other uses
// the link directly, with no session. The third replaces the link by a scripted one and the clock
// by one moved by hand, so ten minutes of conversation pass as fast as the events can be
// processed. The latencies are set as manual times, which keeps connecting and hanging up out of
// them.
std::shared_ptr<VeruduvaClient> standInClient(const test::LoopbackService& service) {
    return std::make_shared<VeruduvaClient>(service.base(), true, ServiceTransport::shared(), std::nullopt,
                                            [] { return Keychain::Read::found("stand-in-token"); });
}

DiveCard benchCard() {
    DiveCard card;
    card.deck = "Art";
    card.notetype = "Basic";
    card.question = "Who sculpted the Discobolus?";
    card.answer = "Myron";
    return card;
}

void ReadyToFirstTeacherAudio(benchmark::State& state) {
    test::diveApplication();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    test::LoopbackService service;
    testing_support::StoreSandbox sandbox;
    nlohmann::json card = testing_support::cardJson(7, "Art");
    sandbox.writeBundle(testing_support::bundleJson({card}));
    auto store = std::make_shared<const Store>(Store::load(*sandbox.sync));
    DiveStore dives;
    dives.url = sandbox.support() / "dives.jsonl";
    auto library = std::make_shared<DiveLibrary>(dives);
    for (auto _ : state) {
        auto log = std::make_shared<test::EngineLog>();
        DiveSession::Parts parts;
        // The client is made when the session asks for it and refers to the service, which
        // therefore has to outlive the session.
        parts.client = [&service] { return standInClient(service); };
        parts.audio = test::fakeAudio(log, SpeechClock::system());
        parts.microphoneAllowed = []() -> QCoro::Task<bool> { co_return true; };
        parts.remote = std::make_shared<test::CountingRemote>();
        auto session = std::make_shared<DiveSession>(store->cards[0], store, library, nullptr, std::nullopt,
                                                     DiveSession::Microphone::own(), parts);
        std::optional<Clock::time_point> ready;
        // Connected before start() so that the change to live can't be missed. The signal can fire
        // again later, and the check on ready keeps the first moment rather than the latest.
        QObject::connect(session.get(), &DiveSession::changed, [&] {
            if (!ready && session->phase() == DiveSession::Phase::live) ready = Clock::now();
        });
        session->start();
        test::runUntil([&] { return log->firstScheduled.has_value(); });
        // The wait above can end without audio having been scheduled, so both moments are checked
        // before they are subtracted.
        if (!ready || !log->firstScheduled) {
            state.SkipWithError("no teacher audio");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*log->firstScheduled - *ready).count());
        session->hangUp(DiveSession::Ending::learner);
        // The condition is never true, so this runs the event loop up to its limit, giving the
        // hang-up time to finish before the next iteration builds a new session.
        test::runUntil([] { return false; }, 20);
    }
}
BENCHMARK(ReadyToFirstTeacherAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void LastChunkToFirstReply(benchmark::State& state) {
    test::diveApplication();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    test::LoopbackService service;
    // Matches the ten chunks sent below: nine go out untimed, and the tenth is the one that makes
    // the reply due.
    service.dive.script.replyAfterFrames = 10;
    service.dive.script.extraTeacherText = false;
    const QByteArray chunk(DiveProtocol::chunkBytes, '\x01');
    for (auto _ : state) {
        auto link = std::make_shared<ProxyDiveLink>(standInClient(service));
        auto stream = link->open(benchCard(), std::nullopt, TeacherLanguage::en, std::nullopt);
        // The stream's first event has to be the ready one. Taking it here also means that the
        // next event read is the reply.
        auto ready = blockingWait(stream->next());
        if (!ready || ready->kind != DiveEvent::Kind::ready) {
            state.SkipWithError("not ready");
            break;
        }
        for (int i = 0; i < 9; ++i) link->send(chunk);
        // Read before the send, so the cost of sending the last chunk counts towards the latency.
        const auto last = Clock::now();
        link->send(chunk);
        auto reply = blockingWait(stream->next());
        const auto answered = Clock::now();
        if (!reply) {
            state.SkipWithError("no reply");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(answered - last).count());
        link->cancel();
        // Reads the cancelled stream to its end, so nothing of this conversation is left pending
        // when the next one opens.
        while (blockingWait(stream->next())) {
        }
    }
}
BENCHMARK(LastChunkToFirstReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The first two numbers in statm are the total and the resident size, both in pages. With
// 4,096-byte pages, 1,000 resident pages give 4,000 KiB.
int64_t residentKiB() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void TenMinuteConversationMemory(benchmark::State& state) {
    test::diveApplication();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    testing_support::StoreSandbox sandbox;
    sandbox.writeBundle(testing_support::bundleJson({testing_support::cardJson(7, "Art")}));
    auto store = std::make_shared<const Store>(Store::load(*sandbox.sync));
    DiveStore dives;
    dives.url = sandbox.support() / "dives.jsonl";
    auto library = std::make_shared<DiveLibrary>(dives);
    for (auto _ : state) {
        auto log = std::make_shared<test::EngineLog>();
        log->keepScheduled = false;
        auto clock = std::make_shared<test::HandClock>();
        // Filled in when the session calls the factory below, which captures it by reference.
        // Until then it is null, which is why the wait after start() tests the link before its
        // stream.
        std::shared_ptr<test::ScriptedLink> link;
        DiveSession::Parts parts;
        parts.client = [] { return std::shared_ptr<VeruduvaClient>(); };
        parts.link = [&link](std::shared_ptr<VeruduvaClient>) {
            link = std::make_shared<test::ScriptedLink>();
            return link;
        };
        parts.audio = test::fakeAudio(log, clock);
        parts.microphoneAllowed = []() -> QCoro::Task<bool> { co_return true; };
        parts.remote = std::make_shared<test::CountingRemote>();
        parts.clock = clock;
        // Far longer than the run takes, so the session's ticks come from the explicit calls in
        // the loop, in step with the hand-moved clock.
        parts.tickEvery = std::chrono::hours(1);
        auto session = std::make_shared<DiveSession>(store->cards[0], store, library, nullptr, std::nullopt,
                                                     DiveSession::Microphone::own(), parts);
        session->start();
        test::runUntil([&] { return link && link->stream; });
        link->keepSent = false;
        link->push(DiveEvent::ready());
        test::runUntil([&] { return session->phase() == DiveSession::Phase::live; });
        const QByteArray voice(DiveProtocol::chunkBytes, '\x02');
        const QByteArray microphone(DiveProtocol::chunkBytes, '\0');
        int64_t afterMinuteOne = 0;
        // Ten frames of her voice and ten of the learner's microphone a second, a word every second.
        for (int second = 0; second < 600; ++second) {
            for (int i = 0; i < 10; ++i) {
                link->push(DiveEvent::teacherAudio(voice));
                // 4,800 samples at 48,000 Hz are a tenth of a second, so the ten passes of this
                // loop make one second of microphone sound.
                AudioBuffer heard{AudioFormat{48000, 1}, std::vector<float>(4800, 0.01f)};
                if (log->tap) log->tap(heard);
            }
            link->push(DiveEvent::teacherText("word "));
            // Lets the session handle this second's events before the clock moves on; without it
            // they would pile up and be counted as memory growth.
            QCoreApplication::processEvents();
            clock->advance(1);
            session->tick();
            // Second 59 ends the first minute. Taking the baseline here leaves start-up
            // allocations out, so the growth covers the remaining 540 seconds.
            if (second == 59) afterMinuteOne = residentKiB();
        }
        const int64_t afterTen = residentKiB();
        state.counters["rss_growth_KiB_min2_to_10"] = static_cast<double>(afterTen - afterMinuteOne);
        state.counters["rss_KiB"] = static_cast<double>(afterTen);
        state.counters["chunks_sent"] = static_cast<double>(link->chunks);
        // Counts the first turn only, and zero when there is none. The 600 pushes of "word " come
        // to 3,000 characters if they all land in that turn.
        state.counters["transcript_bytes"] = static_cast<double>(session->turns().empty() ? 0 : session->turns()[0].text.size());
        session->hangUp(DiveSession::Ending::learner);
    }
}
// One iteration, because a second would begin with the memory left by the first and overwrite its
// counters.
BENCHMARK(TenMinuteConversationMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
