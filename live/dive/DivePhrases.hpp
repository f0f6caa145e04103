// The phrase tests of a conversation: pure functions on texts that recognise
// a spoken goodbye or a request to go back to the cards, clean a transcript
// text for display and saving, and pick the last sentence of a learner turn.
#pragma once

#include <string>
#include <string_view>

namespace vellorin {

struct DivePhrases {
    // Case and accents folded, every character but letters and numbers a
    // space, words joined by single spaces.
    static std::string normalized(std::string_view text);
    // The utterance closes with a goodbye (at most 10 words).
    static bool isGoodbye(std::string_view text);
    // The utterance asks to go back to the cards (at most 12 words).
    static bool isResume(std::string_view text);
    // Stage directions in brackets removed, runs of spaces joined, trimmed.
    static std::string readable(std::string_view text);
    // The last non-blank piece between sentence marks; the text itself when none.
    static std::string lastSentence(std::string_view text);

    // Spaces and tabs (any space separator) trimmed from both ends; line breaks stay.
    static std::string trimmedHorizontally(std::string_view text);
};

} // namespace vellorin
