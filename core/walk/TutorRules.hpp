// The walk's small rules: reading what the learner says (stop, keep, dig in,
// don't know), whether a missed card is offered a conversation, how a grade
// follows from the tutor's verdict and the answer's timing, the closing line,
// and the walk's fixed spoken lines in French and English.
//
// Spoken words are matched, never parsed: every test compares one normalized
// form of the transcript (case and accents folded, everything but letters and
// numbers a space, single spaces) with fixed phrase tables written in that
// form. Everything here is a pure function of its arguments, safe on any
// thread; the walk engine inherits these as its own static members.
#pragma once

#include "core/walk/GradeOutcome.hpp"
#include "engine/FSRS.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct BundleCard;
struct Store;

// What the words heard after a verdict ask for.
struct WalkIntent {
    enum class Kind { dive, none, keep, stop };
    Kind kind = Kind::none;
    // For a dive: the learner's own question as heard, trimmed; often empty.
    std::string asked;

    static WalkIntent dive(std::string asked = {}) { return {Kind::dive, std::move(asked)}; }
    static WalkIntent none() { return {Kind::none, {}}; }
    static WalkIntent keep() { return {Kind::keep, {}}; }
    static WalkIntent stop() { return {Kind::stop, {}}; }

    bool operator==(const WalkIntent&) const = default;
    // The case name; a dive with its text: dive("why?").
    std::string description() const;
};

// The lines of a walk that never change, in warm-up order.
enum class WalkLine {
    closingFallback,
    error,
    silence,
    stop,
    digIn,
    backToCards,
    keep,
    microphone,
    // An answer heard twice as nothing expected: the card is left ungraded, and comes back or not.
    notHeardLater,
    notHeard,
};

struct TutorRules {
    // --- Matching ------------------------------------------------------------

    // Case and accents folded, each character that is neither a letter nor a
    // number a space, words joined by single spaces.
    static std::string normalized(std::string_view text);
    // The words of a normalized text, split at its spaces.
    static std::vector<std::string> wordsOf(std::string_view normalizedText);
    // words[from, to) joined by single spaces.
    static std::string joined(const std::vector<std::string>& words, size_t from = 0,
                              size_t to = std::string::npos);

    // The phrases the rules act on, in normalized form: what a walk's turns
    // tell the recognizer to expect. `stop` ends the walk wherever it is said,
    // `keep` and `dive` are read after a verdict, `answerDive` said as an
    // answer or at its end.
    enum class Phrases { stop, keep, dive, answerDive };
    static const std::vector<std::string_view>& phrases(Phrases which);

    static bool isStopRequest(std::string_view text);
    // A stop request that names the walk or is addressed with a wake phrase.
    static bool stopsTheWalk(std::string_view text);
    static WalkIntent intent(std::string_view heard, bool offered, std::string_view expected);
    static bool isKeep(std::string_view normalizedText);
    static bool isQuestion(std::string_view text, const std::vector<std::string>& words);
    static bool isBlankAnswer(std::string_view said);

    struct SplitAnswer {
        std::string said;
        bool dive = false;
        bool operator==(const SplitAnswer&) const = default;
    };
    // A request to dig in found among the last words, cut off the answer.
    static SplitAnswer splitAnswer(std::string_view heard, std::string_view expected);

    static bool shouldOffer(Grade grade, std::string_view verdict, bool wasNew, int64_t lapses,
                            std::optional<double> onset, std::string_view said, int offersSoFar);

    // --- Grading ---------------------------------------------------------------

    // The verdict and the answer's onset (seconds, none when not measured)
    // turned into the walk's grade; feedback and enrichment cleaned for speech.
    static GradeOutcome gradeOutcome(const std::string& contentVerdict, std::string_view spokenFeedback,
                                     const std::optional<std::string>& enrichment, double confidence,
                                     std::optional<double> onsetSeconds);

    // --- Lines ---------------------------------------------------------------------

    static std::string closingLine(int reviewed, int correct, double seconds, bool english);
    static std::string spokenDuration(double seconds, bool english);
    static std::string line(WalkLine which, bool english);
    // The stop line in the current teacher language.
    static std::string stopLine();

    // --- Small rules ---------------------------------------------------------------

    static bool comesBackToday(const fsrs::FSRSCard& card, double now);
    // The card's picture names before the answer, or after it with the
    // answer's own pictures first.
    static std::vector<std::string> pictures(const BundleCard& card, bool answered, const Store& store);
};

// The caption of a delay in the current teacher language: "in 5 min", "in 3 h", "in 2 d".
struct IntervalText {
    static std::string format(double seconds);
    static std::string format(double seconds, bool english);
};

} // namespace vellorin
