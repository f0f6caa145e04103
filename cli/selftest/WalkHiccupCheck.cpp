/*
 * Drives the card preparer and the walk's retry rule through failures made on purpose, and counts
 * calls to tell a new try from a kept result. walkSurvivesAHiccup first prepares one card three
 * times with a FlakyVoice: the first time must fail, the second must succeed and the third must
 * reuse what is there. It then asks ClientWalkService which of six errors are momentary, and last
 * runs attempt on four scripted steps. The order matters: the voice's call count carries over
 * between preparations, and errors from the second part are used again in the third.
 */
#include "cli/selftest/WalkHiccupCheck.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/TutorTestLines.hpp"
#include "core/tutor/MnemonicStore.hpp"
#include "core/tutor/VariantStore.hpp"
#include "live/client/CardGenerators.hpp"
#include "live/client/ServiceTransport.hpp"
#include "live/client/VeruduvaClient.hpp"
#include "live/speech/STTError.hpp"
#include "live/walk/ClientTutorPreparer.hpp"
#include "live/walk/ClientWalkService.hpp"
#include "live/walk/TutorEngine.hpp"

#include <QNetworkReply>
#include <qcoro/qcorotimer.h>

namespace vellorin::CLI {

namespace {

std::string described(std::exception_ptr error) { return TutorEngine::describe(error); }

VeruduvaClient::Failure unavailable() {
    return VeruduvaClient::Failure::service("ai_unavailable",
                                            "The teacher can't be reached right now. Try again in a moment.", 502);
}

// How often a step was called and whether a result came back. Both are compared together, since
// {2, true} and {2, false} differ only in whether the second call helped.
struct Attempt {
    int calls = 0;
    bool done = false;
    bool operator==(const Attempt&) const = default;
    std::string text() const {
        return "(calls: " + std::to_string(calls) + ", done: " + (done ? "true" : "false") + ")";
    }
};

// One walk step that meets `errors` in turn, then succeeds, under the walk's retry rule.
QCoro::Task<Attempt> attempt(std::vector<std::exception_ptr> errors, bool live, const ClientWalkService& rule) {
    // Shared because `step` is moved into the retry and called there, while the total is read here
    // afterwards.
    auto calls = std::make_shared<int>(0);
    std::function<QCoro::Task<bool>()> step = [calls, errors]() -> QCoro::Task<bool> {
        // Call n throws errors[n - 1] until the list is used up. With one error, call 1 throws and
        // call 2 returns true; with two, only a third call would succeed.
        const int n = ++*calls;
        if (n <= int(errors.size())) std::rethrow_exception(errors[size_t(n - 1)]);
        co_return true;
    };
    TutorEngine::Retry retry;
    retry.live = [live] { return live; };
    // `rule` is captured by reference, so it must live until this task has finished.
    retry.momentary = [&rule](std::exception_ptr error) { return rule.isMomentary(error); };
    retry.sleep = [](std::chrono::milliseconds length) -> QCoro::Task<> { co_await QCoro::sleepFor(length); };
    bool done = false;
    try {
        QCoro::Task<bool> trying = TutorEngine::persisting<bool>("tutortest", std::chrono::milliseconds(20),
                                                                 std::move(retry), std::move(step));
        // The error that persisting gives up with is dropped on purpose: `done` stays false and
        // the caller judges by the numbers alone.
        done = co_await std::move(trying);
    } catch (...) {
    }
    co_return Attempt{*calls, done};
}

} // namespace

// Failed calls are counted and their texts kept too: with a budget of 1, the first call throws,
// the second returns bytes and count() is 2. The lock covers only this bookkeeping and is released
// before the throw or the return.
QCoro::Task<QByteArray> FlakyVoice::synthesize(std::string text) {
    bool failing = false;
    {
        std::lock_guard held(lock);
        ++calls;
        asked.push_back(text);
        if (failuresLeft > 0) {
            --failuresLeft;
            failing = true;
        }
    }
    if (failing) throw unavailable();
    co_return QByteArray("\xFF\xF3\x44\xC4", 4);
}

int FlakyVoice::count() const {
    std::lock_guard held(lock);
    return calls;
}

std::vector<std::string> FlakyVoice::texts() const {
    std::lock_guard held(lock);
    return asked;
}

QCoro::Task<> walkSurvivesAHiccup(std::ostream& out, BundleCard card, std::filesystem::path variantsURL,
                                  std::filesystem::path support, SyncManager& sync, int failures) {
    auto voice = std::make_shared<FlakyVoice>(failures);
    VariantStore variants = VariantStore::load(variantsURL);
    // The card gets a saved rewording before the preparer is built, because the generator below
    // talks to an address where nothing answers and can supply none.
    variants.add(card.cid, {"tutortest ?"}, "tutortest");
    // Nothing answers on port 1 of the loopback interface.
    auto nowhere = VeruduvaClient::ephemeral(QUrl(QStringLiteral("http://127.0.0.1:1")));
    VariantGenerator generator{nowhere};
    ClientTutorPreparer::Reword reword = [generator](BundleCard asked, std::optional<std::string> language) {
        return generator.generateValidated(std::move(asked), std::move(language));
    };
    // Its speech cache is "tts-cache" in the support folder, whose "variants.jsonl" is the sandbox's variants file.
    auto preparer = std::make_shared<ClientTutorPreparer>(support, ClientTutorPreparer::AppReviews{}, voice, reword,
                                                          std::nullopt, ClientTutorPreparer::newSessionRef(),
                                                          MnemonicStore::load(sync));
    // Only its sorting of errors is used here; no request goes through it.
    const ClientWalkService rule(nowhere);

    std::exception_ptr lookAhead;
    // This first preparation plays the look-ahead. Only a service failure that the rule calls
    // momentary is accepted, and others go on to the caller, so a broken set-up cannot pass for
    // the hiccup. With a budget of 0 nothing is thrown, and the test stops at the check that
    // follows.
    try {
        QCoro::Task<TutorPreparer::Ask> preparing = preparer->prepared(card);
        (void)co_await std::move(preparing);
    } catch (const VeruduvaClient::Failure&) {
        lookAhead = std::current_exception();
        if (!rule.isMomentary(lookAhead)) throw;
    }
    if (!lookAhead) throw TestFailure("the voice was to fail its first question, and did not");

    TutorPreparer::Ask ask;
    // The same preparer is asked again, so a failure it had kept from the first time would come up
    // here although the voice has recovered.
    try {
        QCoro::Task<TutorPreparer::Ask> preparing = preparer->prepared(card);
        ask = co_await std::move(preparing);
    } catch (...) {
        throw TestFailure("reached after the service had recovered, the card still failed (" +
                          described(std::current_exception()) +
                          ") — the failed look-ahead was kept, which is what ended the walk");
    }
    std::error_code missing;
    // Two calls in all: the one that failed and the one that made the clip. The error code makes
    // exists() answer false instead of throwing, so a file that cannot be looked up counts as not
    // ready.
    if (voice->count() != 2 || !std::filesystem::exists(ask.audio, missing) || !preparer->isReady(card.cid)) {
        throw TestFailure("prepared again, but not ready: " + std::to_string(voice->count()) + " calls to the voice");
    }
    {
        // A third request must be met from what is already prepared, leaving the count at 2.
        QCoro::Task<TutorPreparer::Ask> preparing = preparer->prepared(card);
        (void)co_await std::move(preparing);
    }
    if (voice->count() != 2) {
        throw TestFailure("a card already prepared was prepared again (" + std::to_string(voice->count()) + " calls)");
    }
    proved(out, "a look-ahead that met a hiccup is prepared again when the walk reaches the card");

    const auto lost = std::make_exception_ptr(
        TransportError("The network connection was lost.", int(QNetworkReply::RemoteHostClosedError)));
    // Each bool is the answer expected from isMomentary. Indexes 1 and 3 are used again below as
    // the timeout and the refusal, so a new sample belongs at the end.
    const std::vector<std::pair<std::exception_ptr, bool>> samples = {
        {std::make_exception_ptr(unavailable()), true},
        {std::make_exception_ptr(VeruduvaClient::Failure::offline("The request timed out.", std::nullopt)), true},
        {lost, true},
        {std::make_exception_ptr(VeruduvaClient::Failure::notSignedIn()), false},
        {std::make_exception_ptr(VeruduvaClient::Failure::malformedResponse()), false},
        {std::make_exception_ptr(SpeechCancelled()), false},
    };
    for (const auto& [error, hiccup] : samples) {
        if (rule.isMomentary(error) != hiccup) {
            throw TestFailure("a hiccup and an answer told apart wrongly: " + described(error));
        }
    }
    proved(out, "a 502, a dropped connection or a timeout is a hiccup; a refusal is an answer");

    const auto failed502 = std::make_exception_ptr(unavailable());
    const auto timedOut = samples[1].first;
    // Each attempt is made before it is awaited: g++ 12 mishandles temporaries inside a co_await.
    QCoro::Task<Attempt> first = attempt({failed502}, true, rule);
    const Attempt afterHiccup = co_await std::move(first);
    QCoro::Task<Attempt> second = attempt({failed502, timedOut}, true, rule);
    const Attempt afterTwo = co_await std::move(second);
    QCoro::Task<Attempt> third = attempt({samples[3].first}, true, rule);
    const Attempt afterAnswer = co_await std::move(third);
    QCoro::Task<Attempt> fourth = attempt({failed502}, false, rule);
    const Attempt whileStopping = co_await std::move(fourth);
    // In turn: one hiccup is followed by a second call that succeeds; two hiccups use up the
    // single retry; an answer is final after one call; and a walk that is no longer live makes no
    // second call even after a hiccup.
    if (afterHiccup != Attempt{2, true} || afterTwo != Attempt{2, false} || afterAnswer != Attempt{1, false} ||
        whileStopping != Attempt{1, false}) {
        throw TestFailure("the walk's one more try — after a hiccup " + afterHiccup.text() + ", after two " +
                          afterTwo.text() + ", after an answer " + afterAnswer.text() + ", while stopping " +
                          whileStopping.text());
    }
    proved(out, "the walk tries once more after a hiccup — not twice, not after an answer, not while stopping");
}

} // namespace vellorin::CLI
