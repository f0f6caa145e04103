/*
 * Adapts the speech listener to the ears the walk expects, mostly by handing each call on. open()
 * first has a listener prepared and then wraps it; capture begins only with startCapture(). The
 * listener is shared, so a conversation can borrow it from the walk.
 */
#include "live/walk/Microphone.hpp"

namespace vellorin {

QCoro::Task<std::shared_ptr<WalkEars>> Microphone::open() {
    QCoro::Task<std::shared_ptr<SpeechListener>> preparing = SpeechListener::prepare(std::vector<std::string>{});
    std::shared_ptr<SpeechListener> listener = co_await std::move(preparing);
    co_return std::make_shared<Microphone>(std::move(listener));
}

void Microphone::startCapture() { listener->startCapture(); }
// Muting only closes the listener's sink, and unmute() opens it again after the delay; neither one
// starts or shuts down the listener itself.
void Microphone::mute() { listener->sink().deafen(); }
void Microphone::unmute(Duration delay) { listener->sink().hear(delay); }
void Microphone::shutdown() { listener->shutdown(); }

QCoro::Task<> Microphone::expect(std::set<std::string> languages) {
    co_await listener->expect(std::move(languages));
}

void Microphone::expectSpeech(std::optional<ExpectedSpeech> expected) {
    listener->expectSpeech(std::move(expected));
}

QCoro::Task<ListenResult> Microphone::listen(std::optional<std::string> language, Duration silenceEndpoint,
                                             Duration maxDuration, Duration noSpeechTimeout,
                                             std::optional<Duration> wordsBy, OnUpdate onUpdate,
                                             WhileSpeaking whileSpeaking, InterruptIf interruptIf,
                                             std::stop_token stop) {
    // The listener outlives the turn even if the walk drops its ears meanwhile.
    auto held = listener;
    // The texts and callbacks are moved on, so they belong to the listener's turn and not to this
    // adapter.
    co_return co_await held->listen(std::move(language), silenceEndpoint, maxDuration, noSpeechTimeout, wordsBy,
                                    std::move(onUpdate), std::move(whileSpeaking), std::move(interruptIf), stop);
}

} // namespace vellorin
