// Numbers written in digits, as a learner says them aloud.
//
// The recognizer is told what to expect word by word, so a card whose answer
// is "1789" must be expected as "seventeen eighty-nine", "one thousand seven
// hundred eighty-nine" or "mille sept cent quatre-vingt-neuf", not as four
// digits the synthesizer reads one way. Cardinals, years, ordinals ("4th",
// "1er"), days before or after a month name, decimals and percentages are
// spelled in English and French; other languages are left to the recognizer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::SpokenNumbers {

// The ways `text` is said in `language` ("en", "fr", or a longer code such as
// "fr-FR"), each with every number written in digits spelled out, the most
// usual first; at most `limit`. Empty when the text has no number to spell
// or the language is neither.
std::vector<std::string> sayings(std::string_view text, std::string_view language, size_t limit = 6);

// `text` with one of its numbers changed to a neighbour a learner might give
// instead ("1788", "1793" or "1889" for "1789"; "3.15" for "3.14"), or a day's
// month to another ("the 4th of June" for "the 4th of July"), each as written
// and said in at most `perText` of the ways `sayings` has: a number said wrong
// shares every word with the card's but one, so the recognizer is pulled to
// the card's unless these compete with it. By default in as many ways as the
// card's own answer is expected in: "two hundred and thirteen" fitted the card's
// "two hundred and twelve" better than "two hundred thirteen". Never one of the
// sayings of `text`.
std::vector<std::string> nearSayings(std::string_view text, std::string_view language, size_t perText = 6);

// A whole number in words ("one thousand seven hundred eighty-nine",
// "mille sept cent quatre-vingt-neuf").
std::string cardinal(uint64_t n, std::string_view language);
std::string ordinal(uint64_t n, std::string_view language);

} // namespace vellorin::SpokenNumbers
