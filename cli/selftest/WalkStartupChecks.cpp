/*
 * Checks how a walk starts, against a scripted service whose replies can be too short or held
 * back. shortSpeechChecks works on the speech cache alone: it plants clips too short to be audio
 * and counts the requests made to replace them. scenario runs a whole engine with StartupGates in
 * the service and in the ears factory, so that a wrong order of steps leaves the first question
 * unplayed until a deadline passes. startupChecks runs the cache checks first, then writes two
 * decks and runs one scenario on each.
 */
#include "cli/selftest/WalkStartupChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/TutorTestLines.hpp"
#include "cli/selftest/WalkHarness.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/tutor/VariantStore.hpp"
#include "live/app/SandboxRecorder.hpp"
#include "live/client/ProxyTTS.hpp"
#include "live/client/ServiceStandIn.hpp"
#include "live/speech/AudioCache.hpp"
#include "live/walk/ClientTutorPreparer.hpp"
#include "live/walk/ClientWalkService.hpp"
#include "live/walk/ScriptedWalk.hpp"
#include "live/walk/TutorEngine.hpp"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <fstream>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whatever is not a JSON object, a body that fails to parse included, becomes an empty object, so
// textAt can look up keys without a check of its own.
nlohmann::json bodyOf(const QByteArray& body) {
    nlohmann::json parsed = json::parseTreeOrDiscarded(std::string_view(body.constData(), size_t(body.size())));
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

// A missing key and a value that is not a string both give an empty text, so an odd request shows
// up as a wrong kind and not as an exception.
std::string textAt(const nlohmann::json& body, const char* key) {
    auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : "";
}

ServiceStandIn::Reply audio(QByteArray clip) { return {200, std::move(clip), {{"content-type", "audio/mpeg"}}, {}, false}; }

// The scripted speech endpoint of one pass: the first `remaining` requests get a clip too short to be audio.
struct ShortSpeech {
    int remaining = 0;
    int calls = 0;
    std::vector<std::string> kinds;

    // An MPEG-2 Layer III frame header (128 kbit/s, 24 kHz, mono) and zeros: 768 bytes.
    static const QByteArray& empty() {
        static const QByteArray bytes = QByteArray("\xFF\xF3\xC4\xC4", 4) + QByteArray(764, '\0');
        return bytes;
    }

    // The kind is noted before the reply is chosen, so short replies count in `calls` and `kinds`
    // too. The real clip depends on the kind as well as the text, which lets a check tell from the
    // bytes which speech was asked for.
    ServiceStandIn::Reply reply(const ServiceStandIn::Asked& asked) {
        ++calls;
        const nlohmann::json body = bodyOf(asked.body);
        const std::string kind = textAt(body, "kind");
        kinds.push_back(kind);
        if (remaining >= 1) {
            --remaining;
            return audio(empty());
        }
        const std::string text = textAt(body, "text");
        return audio(kind == "question" ? ScriptedService::question(text) : ScriptedService::line(text));
    }
};

// A cache and a voice over one speech endpoint. `speech` is shared with the service's handler, so
// a check can read its counts and set `remaining` again between requests.
struct Pass {
    std::shared_ptr<ShortSpeech> speech;
    std::shared_ptr<ProxyTTS> provider;
    std::unique_ptr<AudioCache> cache;
};

QCoro::Task<Pass> shortSpeechPass(int shortReplies, const fs::path& support) {
    auto service = std::make_shared<ScriptedService>();
    auto speech = std::make_shared<ShortSpeech>();
    speech->remaining = shortReplies;
    // The host also names the cache folder below, so a pass with a host of its own does not meet
    // clips stored by another.
    const QString host = ScriptedService::freshHost();
    auto session = ServiceStandIn::session(host, [service, speech](ServiceStandIn::Asked asked) -> QCoro::Task<ServiceStandIn::Reply> {
        // Guards the scripted service and the speech counters alike. Nothing is awaited while it
        // is held.
        std::lock_guard held(service->lock);
        if (asked.path == QLatin1String("/v1/tutor/speak")) co_return speech->reply(asked);
        co_return service->reply(asked);
    });
    auto client = ScriptedService::testClient(host, session);
    QCoro::Task<std::shared_ptr<ProxyTTS>> asking = ProxyTTS::speechProvider(client, std::nullopt);
    std::shared_ptr<ProxyTTS> provider = co_await std::move(asking);
    co_return Pass{speech, provider, std::make_unique<AudioCache>(support / host.toStdString())};
}

// A stale short copy of `text` where the cache looks for it.
void plant(const AudioCache& cache, const std::string& text, const TTSProvider& provider) {
    // The cache itself names the path, so the planted bytes lie exactly where its next lookup for
    // this text and voice goes.
    const fs::path file = cache.cachedURL(text, provider);
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the cache reads it.
    std::ofstream(file, std::ios::binary).write(ShortSpeech::empty().constData(), ShortSpeech::empty().size());
}

// A file that cannot be opened gives an empty array, which then differs from the expected clip and
// fails the check.
QByteArray bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray::fromStdString(bytes);
}

const std::string question = "Qui a peint Guernica ?";
const std::string verdict = "Oui, c'est ça.";
// One rewording is saved before the walk and the other is what the service answers, so the text
// alone tells where it came from.
const std::string savedRewording = "Une question déjà reformulée ?";
const std::string newRewording = "Une nouvelle question reformulée ?";

QCoro::Task<> sleepFor(std::chrono::milliseconds length) { co_await QCoro::sleepFor(length); }

// One start-up scenario over deck `deck`; `overlap` holds the first
// question's speech until the microphone set-up has run.
QCoro::Task<> scenario(std::ostream& out, const std::string& deck, const std::vector<BundleCard>& queue, bool overlap,
                       const fs::path& support, SyncManager& sync, const PreparerWrap& slower) {
    SandboxRecorder recorder(sync);
    auto silent = std::make_shared<SilentAudio>();
    auto ears = std::make_shared<ScriptedEars>();
    // `rewording` holds back the service's variants until the first clip has been judged.
    // `questionGate` opens when speech for a question is requested, and `microphone` opens once
    // the ears factory has seen that request. In the overlap case each side thus waits for the
    // other to have begun, and running them one after the other cannot get through.
    auto rewording = std::make_shared<StartupGate>();
    auto questionGate = std::make_shared<StartupGate>();
    auto microphone = std::make_shared<StartupGate>();
    const fs::path folder = support / deck;
    fs::create_directories(folder);
    const BundleCard& first = queue.front();
    std::string expected = first.spoken_question;
    if (overlap) {
        // The saved rewording is added for each card, and the store's own rotation then picks the
        // expected text from the first card's review count. Without a store, or without an entry
        // for the card, that count is 0.
        VariantStore saved = VariantStore::load(folder / "variants.jsonl");
        for (const BundleCard& card : queue) saved.add(card.cid, {savedRewording}, "test");
        int64_t reviews = 0;
        if (const Store* store = recorder.store()) {
            if (auto found = store->appReviews.find(first.cid); found != store->appReviews.end()) reviews = found->second;
        }
        expected = saved.pickQuestion(first, reviews);
    }

    auto service = std::make_shared<ScriptedService>();
    const QString host = ScriptedService::freshHost();
    auto session = ServiceStandIn::session(
        host, [service, rewording, questionGate, microphone, overlap](ServiceStandIn::Asked asked) -> QCoro::Task<ServiceStandIn::Reply> {
            if (asked.path == QLatin1String("/v1/tutor/variants")) {
                // This wait comes before the service's lock is taken. A mutex held across it would
                // block the walk's other requests, speech included.
                co_await rewording->wait();
                const nlohmann::json body = {{"variants", {newRewording}}};
                co_return ServiceStandIn::Reply{200, QByteArray::fromStdString(body.dump()),
                                                {{"content-type", "application/json"}}, {}, false};
            }
            if (asked.path == QLatin1String("/v1/tutor/speak") && textAt(bodyOf(asked.body), "kind") == "question") {
                questionGate->release();
                // An engine that finished the speech before it opened the microphone would stay
                // stuck here.
                if (overlap) co_await microphone->wait();
            }
            std::lock_guard held(service->lock);
            co_return service->reply(asked);
        });
    auto client = ScriptedService::testClient(host, session);
    auto earsWaited = std::make_shared<bool>(false);
    auto earsMade = std::make_shared<bool>(false);

    TutorEngine::ServiceFactory factory = walkService(
        client, folder, sync,
        [ears, questionGate, microphone, earsWaited, earsMade, overlap]() -> QCoro::Task<std::shared_ptr<WalkEars>> {
            if (overlap) {
                // An engine that opened the microphone before it asked for speech would stay stuck
                // here, with both flags still false.
                co_await questionGate->wait();
                *earsWaited = true;
                microphone->release();
                *earsMade = true;
            }
            co_return ears;
        });
    // A test can put its own preparer around the real one; the client and the ears stay as they
    // were made.
    if (slower) {
        factory = [factory, slower](const Store& store, const LanguageGuide& guide) -> QCoro::Task<TutorEngine::Service> {
            QCoro::Task<TutorEngine::Service> making = factory(store, guide);
            TutorEngine::Service made = co_await std::move(making);
            made.preparer = slower(made.preparer);
            co_return made;
        };
    }
    TutorEngine::Parts parts;
    parts.supportDir = folder;
    TutorEngine engine(recorder, silent, deck, std::nullopt, std::nullopt, factory, parts);
    engine.start();
    // Gates have no time limit of their own, so the 2 s allowed here are what turns a wrong order
    // of steps into a failed check.
    const auto started = Clock::now();
    while (silent->played.empty() && engine.running() && Clock::now() - started < 2s) co_await sleepFor(10ms);
    // Judged before the gates open, because a question that was merely late could play afterwards
    // and look right.
    bool matched = !silent->played.empty() && silent->played.front() == ScriptedService::question(expected);
    if (overlap) matched = matched && *earsWaited && *earsMade;
    // Opened whether or not the clip matched, so that coroutines still waiting can run on and the
    // engine can come to its end.
    rewording->release();
    questionGate->release();
    microphone->release();
    if (!matched) engine.stop();
    const auto stopping = Clock::now();
    while (engine.running() && Clock::now() - stopping < 3s) co_await sleepFor(10ms);
    // The right first clip is not enough: the walk must also be over within 3 s and must have
    // recorded no review.
    if (engine.running() || !recorder.written().empty() || !matched) {
        if (engine.running()) {
            engine.stop();
            // Waiting for the end keeps the recorder, the ears and the gates in this frame alive
            // until the engine is done with them; the throw then destroys them.
            co_await engine.finished();
        }
        throw TestFailure(overlap ? "question audio did not start preparing while microphone setup was held"
                                  : "the first question waited for rewordings held by the service");
    }
    if (overlap) {
        // Had the rotation picked the original wording, hearing it would not show that the saved
        // rewordings were used.
        if (expected == first.spoken_question) throw TestFailure("the cached-variant check did not exercise rotation");
        proved(out, "question audio starts while the microphone opens, with the saved variant rotation");
        co_return;
    }
    const auto saving = Clock::now();
    VariantStore reloaded = VariantStore::load(folder / "variants.jsonl");
    // The rewording is saved in the background once its gate is open, so the file is loaded anew
    // every 10 ms, for at most 2 s, until the card appears.
    while (!reloaded.byCard.contains(first.cid) && Clock::now() - saving < 2s) {
        co_await sleepFor(10ms);
        reloaded = VariantStore::load(folder / "variants.jsonl");
    }
    auto saved = reloaded.byCard.find(first.cid);
    // The service's one text must be the whole entry; an additional rewording fails the check as
    // well.
    if (saved == reloaded.byCard.end() || saved->second != std::vector<std::string>{newRewording}) {
        throw TestFailure("the background rewording was not saved for the next walk");
    }
    proved(out, "the first question is spoken while rewordings are held; they are saved afterwards");
}

} // namespace

QCoro::Task<> StartupGate::wait() {
    // The copy sits in this coroutine's frame, so a suspended wait does not go back to the gate's
    // own member.
    auto held = signal;
    co_await held->wait();
}

QCoro::Task<> shortSpeechChecks(std::ostream& out, fs::path support) {
    {
        // One short reply: the planted clip must be passed over, request 1 brings another short
        // one and request 2 the real clip. That makes two calls and no cache hit.
        QCoro::Task<Pass> making = shortSpeechPass(1, support);
        Pass pass = co_await std::move(making);
        plant(*pass.cache, question, *pass.provider);
        QCoro::Task<AudioCache::Audio> fetching = pass.cache->questionAudio(question, *pass.provider);
        AudioCache::Audio fetched = co_await std::move(fetching);
        if (fetched.cacheHit || bytesOf(fetched.url) != ScriptedService::question(question) || pass.speech->calls != 2 ||
            pass.speech->kinds != std::vector<std::string>{"question", "question"}) {
            throw TestFailure("a tiny cached question was replayed or its retry was not question speech");
        }
        QCoro::Task<AudioCache::Audio> again = pass.cache->questionAudio(question, *pass.provider);
        AudioCache::Audio kept = co_await std::move(again);
        if (!kept.cacheHit || pass.speech->calls != 2) throw TestFailure("a usable cached question was fetched again");
        plant(*pass.cache, verdict, *pass.provider);
        // The same pass goes on with one more short reply, now for a verdict. It too takes two
        // requests, which must be of kind "feedback", so `kinds` grows from two entries to four.
        pass.speech->remaining = 1;
        QCoro::Task<AudioCache::Audio> line = pass.cache->audio(verdict, *pass.provider);
        AudioCache::Audio spoken = co_await std::move(line);
        if (spoken.cacheHit || bytesOf(spoken.url) != ScriptedService::line(verdict) ||
            pass.speech->kinds != std::vector<std::string>{"question", "question", "feedback", "feedback"}) {
            throw TestFailure("a tiny cached verdict was replayed or sent as shared speech");
        }
    }
    {
        // Two short replies use up the request and its single retry, so the question must be
        // refused. Only a malformedResponse counts as that refusal; another failure is passed on.
        QCoro::Task<Pass> making = shortSpeechPass(2, support);
        Pass pass = co_await std::move(making);
        plant(*pass.cache, question, *pass.provider);
        bool refused = false;
        try {
            QCoro::Task<AudioCache::Audio> fetching = pass.cache->questionAudio(question, *pass.provider);
            (void)co_await std::move(fetching);
        } catch (const VeruduvaClient::Failure& failure) {
            if (failure.kind != VeruduvaClient::Failure::Kind::malformedResponse) throw;
            refused = true;
        }
        if (!refused) throw TestFailure("two empty MP3 replies became a question");
        std::error_code ignored;
        // Neither the planted clip nor one of the short replies may be left at the path, or a
        // later walk would find it there.
        if (pass.speech->calls != 2 || fs::exists(pass.cache->cachedURL(question, *pass.provider), ignored)) {
            throw TestFailure("empty speech was retried without a bound, or was cached");
        }
    }
    proved(out, "tiny MP3 replies are retried once and never kept; stale question and verdict copies are replaced");
}

QCoro::Task<> startupChecks(std::ostream& out, fs::path support, SyncManager& sync, const SyncConfig& config,
                            PreparerWrap slower) {
    QCoro::Task<> shortSpeech = shortSpeechChecks(out, support);
    co_await std::move(shortSpeech);
    // The deck's name is also the scenario's folder, so the rewording saved by the first walk
    // cannot reach the variants file of the second.
    const auto queues = walkDecks({"Startup cold", "Startup overlap"}, sync, config);
    QCoro::Task<> cold = scenario(out, "Startup cold", queues.at("Startup cold"), false, support, sync, slower);
    co_await std::move(cold);
    QCoro::Task<> overlap = scenario(out, "Startup overlap", queues.at("Startup overlap"), true, support, sync, slower);
    co_await std::move(overlap);
}

} // namespace vellorin::CLI
