/*
 * Both kinds of turn go through the same listen() call, differing in the language, limits and
 * callbacks they pass.
 */
#include "live/walk/WalkEars.hpp"

#include "core/base/AnswerWait.hpp"

#include <algorithm>

namespace vellorin {

using namespace std::chrono_literals;

QCoro::Task<ListenResult> WalkEars::listenForAnswer(std::optional<std::string> language, OnUpdate onUpdate,
                                                    std::stop_token stop) {
    auto wait = std::chrono::seconds(AnswerWait::seconds());
    // A 5 s wait makes 27 s, so the 30 s floor holds; 10 s makes 32.
    Duration ceiling = std::max<Duration>(wait + 22s, 30s);
    co_return co_await listen(std::move(language), 1800ms, ceiling, wait, std::nullopt, std::move(onUpdate), {}, {},
                              stop);
}

QCoro::Task<ListenResult> WalkEars::listenAfterVerdict(Duration window, WhileSpeaking whileSpeaking,
                                                       InterruptIf interruptIf, std::stop_token stop) {
    // With a 4 s window, the limit without speech is 4 s and the one without words 6 s.
    co_return co_await listen(std::nullopt, 1200ms, 12s, window, window + 2s, {}, std::move(whileSpeaking),
                              std::move(interruptIf), stop);
}

} // namespace vellorin
