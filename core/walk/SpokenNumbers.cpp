/*
 * Turns the digits in a text into the words people say for them, in English and French, and builds
 * wrong neighbours of a text by the same rules. sayings scans the text and hands each run of
 * digits that can start a number to numberAt, which settles the kind of number and returns the
 * byte range to replace with its forms, the usual one first. sayings then splices those forms
 * between the untouched pieces. nearSayings changes one number or month in the written text and
 * sends the result through sayings again, so right and wrong answers are worded alike.
 */
#include "core/walk/SpokenNumbers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vellorin::SpokenNumbers {

namespace {

bool isEnglish(std::string_view language) {
    return language.substr(0, 2) == "en";
}
bool isFrench(std::string_view language) {
    return language.substr(0, 2) == "fr";
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}
// A byte of a word: an ASCII letter or any byte of a multi-byte character.
bool letter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80;
}
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void addUnique(std::vector<std::string>& forms, std::string form) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
}

// --- English ---------------------------------------------------------------------------------------------------

constexpr std::array<const char*, 20> englishUnits{
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> englishTens{"",      "",      "twenty",  "thirty", "forty",
                                                  "fifty", "sixty", "seventy", "eighty", "ninety"};

// n must be below 100, since n / 10 indexes englishTens. Numbers under 20 return early, so the
// first two slots of that table are not read; 42 takes index 4 and then unit 2 for "forty-two".
std::string englishUnder100(unsigned n) {
    if (n < 20) return englishUnits[n];
    std::string out = englishTens[n / 10];
    if (n % 10) out += std::string("-") + englishUnits[n % 10];
    return out;
}

std::string englishUnder1000(unsigned n, bool withAnd) {
    const unsigned hundreds = n / 100, rest = n % 100;
    if (!hundreds) return englishUnder100(rest);
    std::string out = std::string(englishUnits[hundreds]) + " hundred";
    if (rest) out += (withAnd ? " and " : " ") + englishUnder100(rest);
    return out;
}

// Peels off billions, millions and thousands in turn, each count spoken by englishUnder1000. The
// billion is the largest scale, so n must be below 1,000,000,000,000 for its count to stay under
// 1000; numberAt keeps to this by refusing more than 12 digits. With withAnd, 2005 gives "two
// thousand", leaves 5, and ends as "two thousand and five".
std::string englishCardinal(uint64_t n, bool withAnd) {
    if (n == 0) return "zero";
    static constexpr std::array<std::pair<uint64_t, const char*>, 3> scales{
        {{1000000000ULL, "billion"}, {1000000ULL, "million"}, {1000ULL, "thousand"}}};
    std::string out;
    for (const auto& [size, name] : scales) {
        if (n >= size) {
            out += englishUnder1000(static_cast<unsigned>(n / size), withAnd) + " " + name;
            n %= size;
            if (n) out += " ";
        }
    }
    // "one thousand and five": the British "and" before a last group under a hundred.
    if (n) out += (withAnd && !out.empty() && n < 100 ? "and " : "") + englishUnder1000(static_cast<unsigned>(n), withAnd);
    return out;
}

// "twenty-one" -> "twenty-first": the last word of the cardinal made an ordinal.
std::string englishOrdinalOf(std::string cardinal) {
    // With no space or hyphen, find_last_of returns npos and adding 1 wraps to 0, so a single word
    // such as "four" is taken whole as the last word.
    const size_t cut = cardinal.find_last_of(" -") + 1;
    std::string last = cardinal.substr(cut);
    cardinal.erase(cut);
    static constexpr std::array<std::pair<const char*, const char*>, 6> irregular{
        {{"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"}, {"eight", "eighth"},
         {"nine", "ninth"}}};
    for (const auto& [word, form] : irregular)
        if (last == word) return cardinal + form;
    if (last == "twelve") return cardinal + "twelfth";
    if (last.ends_with('y')) return cardinal + last.substr(0, last.size() - 1) + "ieth";
    return cardinal + last + "th";
}

std::vector<std::string> englishCardinals(uint64_t n) {
    std::vector<std::string> forms{englishCardinal(n, false)};
    addUnique(forms, englishCardinal(n, true));
    return forms;
}

// 1789 as "seventeen eighty-nine", "seventeen hundred and eighty-nine", then as a cardinal.
std::vector<std::string> englishYear(unsigned year) {
    std::vector<std::string> forms;
    const unsigned high = year / 100, low = year % 100;
    // Multiples of 1000 and the years 2001 to 2009 skip the split into two halves and are said as
    // cardinals only. 1905 has high 19 and low 5: "nineteen oh five", "nineteen hundred and five",
    // "nineteen hundred five", then the two cardinals.
    if (year % 1000 != 0 && !(year >= 2000 && year < 2010)) {
        const std::string first = englishUnder100(high);
        if (low == 0) forms.push_back(first + " hundred");
        else if (low < 10) forms.push_back(first + " oh " + englishUnits[low]);
        else forms.push_back(first + " " + englishUnder100(low));
        // "seventeen hundred and eighty-nine", but no one says "twenty hundred" or "ten hundred".
        if (low && high < 20 && high % 10 != 0) {
            forms.push_back(first + " hundred and " + englishUnder100(low));
            forms.push_back(first + " hundred " + englishUnder100(low));
        }
    }
    for (auto& form : englishCardinals(year)) addUnique(forms, std::move(form));
    return forms;
}

// --- French ------------------------------------------------------------------------------------------------------

constexpr std::array<const char*, 17> frenchUnits{"zéro", "un",   "deux",   "trois",  "quatre", "cinq",
                                                  "six",  "sept", "huit",   "neuf",   "dix",    "onze",
                                                  "douze", "treize", "quatorze", "quinze", "seize"};
constexpr std::array<const char*, 7> frenchTens{"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

// `last`: nothing follows, so "quatre-vingts" takes its s.
std::string frenchUnder100(unsigned n, bool last) {
    if (n < 17) return frenchUnits[n];
    if (n < 20) return std::string("dix-") + frenchUnits[n - 10];
    const unsigned tens = n / 10, units = n % 10;
    if (tens <= 6) {
        std::string out = frenchTens[tens];
        if (units == 1) return out + " et un";
        if (units) out += std::string("-") + frenchUnits[units];
        return out;
    }
    // The seventies and nineties count on from ten, so the recursion gets 10 to 19: 75 is
    // "soixante-" and "quinze", 77 is "soixante-dix-sept", 91 is "quatre-vingt-onze". Of these two
    // decades only 71 takes "et".
    if (tens == 7) return units == 1 ? "soixante et onze" : "soixante-" + frenchUnder100(10 + units, last);
    if (tens == 8) return units ? std::string("quatre-vingt-") + frenchUnits[units] : (last ? "quatre-vingts" : "quatre-vingt");
    return "quatre-vingt-" + frenchUnder100(10 + units, last);
}

std::string frenchUnder1000(unsigned n, bool last) {
    const unsigned hundreds = n / 100, rest = n % 100;
    if (!hundreds) return frenchUnder100(rest, last);
    std::string out = hundreds == 1 ? "cent" : std::string(frenchUnits[hundreds]) + " cent";
    if (rest) return out + " " + frenchUnder100(rest, last);
    // The s of "cents" needs more than one hundred and nothing after it: 200 is "deux cents", 250
    // is "deux cent cinquante", and 200 in front of "mille" stays "deux cent" because last is
    // false there.
    return hundreds > 1 && last ? out + "s" : out;
}

std::string frenchCardinal(uint64_t n) {
    if (n == 0) return "zéro";
    std::string out;
    auto part = [&](const std::string& words) { out += (out.empty() ? "" : " ") + words; };
    for (const auto& [size, name] : std::array<std::pair<uint64_t, const char*>, 2>{
             {{1000000000ULL, "milliard"}, {1000000ULL, "million"}}}) {
        if (n >= size) {
            const uint64_t count = n / size;
            // The count passes last as true, since "million" and "milliard" are nouns and leave
            // the s in place: 80,000,000 is "quatre-vingts millions". The thousands below pass
            // false, because "mille" takes it away: 80,000 is "quatre-vingt mille".
            part(frenchUnder1000(static_cast<unsigned>(count), true) + " " + name + (count > 1 ? "s" : ""));
            n %= size;
        }
    }
    if (n >= 1000) {
        const unsigned thousands = static_cast<unsigned>(n / 1000);
        part(thousands == 1 ? "mille" : frenchUnder1000(thousands, false) + " mille");
        n %= 1000;
    }
    if (n) part(frenchUnder1000(static_cast<unsigned>(n), true));
    return out;
}

// Builds the ordinal by changing the end of the cardinal, so only the last word matters. 80 goes
// from "quatre-vingts" to "quatre-vingtième", 4 from "quatre" to "quatrième", 21 to "vingt et
// unième"; "trois" keeps its s because it is no plural.
std::string frenchOrdinalOf(uint64_t n) {
    if (n == 1) return "premier";
    std::string words = frenchCardinal(n);
    if (words.ends_with("cinq")) return words + "uième";
    if (words.ends_with("neuf")) return words.substr(0, words.size() - 1) + "vième";
    if (words.ends_with('s') && !words.ends_with("trois")) words.pop_back(); // quatre-vingts, cents
    if (words.ends_with('e')) words.pop_back();
    return words + "ième";
}

// 1789 as "mille sept cent quatre-vingt-neuf", then "dix-sept cent quatre-vingt-neuf".
std::vector<std::string> frenchYear(unsigned year) {
    std::vector<std::string> forms{frenchCardinal(year)};
    const unsigned high = year / 100, low = year % 100;
    // The hundreds pass last as false, as "cent" follows them, and the rest passes true: 1980 adds
    // "dix-neuf cent quatre-vingts".
    if (year >= 1100 && year < 2000 && high % 10 != 0)
        forms.push_back(frenchUnder100(high, false) + " cent" + (low ? " " + frenchUnder100(low, true) : ""));
    return forms;
}

// --- Reading a text ---------------------------------------------------------------------------------------------

constexpr std::array<const char*, 24> englishMonths{
    "january", "february", "march", "april",   "may",      "june",     "july",     "august",
    "september", "october", "november", "december", "jan",  "feb",      "mar",      "apr",
    "jun",     "jul",      "aug",   "sep",     "sept",     "oct",      "nov",      "dec"};
constexpr std::array<const char*, 15> frenchMonths{
    "janvier", "février", "fevrier", "mars",     "avril",    "mai",      "juin",    "juillet",
    "août",    "aout",    "septembre", "octobre", "novembre", "décembre", "decembre"};

// Each month once, as written in full.
constexpr std::array<const char*, 12> frenchMonthNames{"janvier", "février",  "mars",      "avril",   "mai",      "juin",
                                                       "juillet", "août",     "septembre", "octobre", "novembre", "décembre"};

// Which month (0 to 11) a word of `isMonth` names, whatever its spelling.
int monthOf(const std::string& word, std::string_view language) {
    // Entry i is the month of englishMonths[i], so the two arrays must change together: index 16
    // is "jun" and maps to 5, indexes 19 "sep" and 20 "sept" both map to 8. May has no shorter
    // spelling, so the short names go from 3 to 5.
    static constexpr std::array<int, 24> english{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 5, 6, 7, 8, 8, 9, 10, 11};
    static constexpr std::array<int, 15> french{0, 1, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 11};
    if (isEnglish(language)) {
        const auto at = std::find(englishMonths.begin(), englishMonths.end(), word);
        return at == englishMonths.end() ? -1 : english[static_cast<size_t>(at - englishMonths.begin())];
    }
    const auto at = std::find(frenchMonths.begin(), frenchMonths.end(), word);
    return at == frenchMonths.end() ? -1 : french[static_cast<size_t>(at - frenchMonths.begin())];
}

bool isMonth(const std::string& word, std::string_view language) {
    if (isEnglish(language))
        return std::find(englishMonths.begin(), englishMonths.end(), word) != englishMonths.end();
    return std::find(frenchMonths.begin(), frenchMonths.end(), word) != frenchMonths.end();
}

// The word (letters only) that starts at `from` after spaces, or ends at `to` before spaces, lower case.
std::string wordAfter(std::string_view text, size_t from) {
    while (from < text.size() && text[from] == ' ') ++from;
    size_t end = from;
    while (end < text.size() && letter(text[end])) ++end;
    return lower(text.substr(from, end - from));
}
std::string wordBefore(std::string_view text, size_t to) {
    while (to > 0 && (text[to - 1] == ' ' || text[to - 1] == ',')) --to;
    size_t begin = to;
    while (begin > 0 && letter(text[begin - 1])) --begin;
    return lower(text.substr(begin, to - begin));
}

// A half-open range of byte offsets. Equal ends mean that nothing was found, which is how
// nearSayings tests it.
struct Span {
    size_t begin = 0, end = 0;
};

// Where the month of the day written from `begin` to `end` stands ("4th of July", "14 juillet", "July 4"); empty
// where no month is beside it.
Span monthBeside(std::string_view text, size_t begin, size_t end, std::string_view language) {
    auto wordFrom = [&](size_t from) {
        while (from < text.size() && text[from] == ' ') ++from;
        size_t to = from;
        while (to < text.size() && letter(text[to])) ++to;
        return Span{from, to};
    };
    // The word after the day is tried before the one in front of it, and a single "of" is stepped
    // over. For "4th of July" the caller passes the end of the suffix, so the first word found is
    // "of" and the second is "July".
    Span after = wordFrom(end);
    if (lower(text.substr(after.begin, after.end - after.begin)) == "of") after = wordFrom(after.end);
    if (isMonth(lower(text.substr(after.begin, after.end - after.begin)), language)) return after;
    size_t to = begin;
    while (to > 0 && (text[to - 1] == ' ' || text[to - 1] == ',')) --to;
    size_t from = to;
    while (from > 0 && letter(text[from - 1])) --from;
    if (isMonth(lower(text.substr(from, to - from)), language)) return Span{from, to};
    return {};
}

// A space inside a French number's digits: "10 000", also with a no-break or a narrow no-break space.
size_t groupSpace(std::string_view text, size_t at) {
    // The result is the width in bytes, so that the caller can step over the separator. at may
    // equal the length of the text, where substr gives an empty view, but must not exceed it.
    if (text.substr(at, 1) == " ") return 1;
    if (text.substr(at, 2) == "\xC2\xA0") return 2;
    if (text.substr(at, 3) == "\xE2\x80\xAF") return 3;
    return 0;
}

size_t digitsFrom(std::string_view text, size_t at) {
    size_t end = at;
    while (end < text.size() && digit(text[end])) ++end;
    return end - at;
}

// The bytes from begin to end are replaced by one of forms. numberAt puts in at least one form
// before it returns a Number, and sayings relies on that when it reads the first.
struct Number {
    size_t begin = 0, end = 0;
    std::vector<std::string> forms;
};

std::vector<std::string> digitByDigit(std::string_view digits, std::string_view language) {
    std::string out;
    for (char c : digits) {
        if (!out.empty()) out += ' ';
        out += isEnglish(language) ? englishUnits[c - '0'] : frenchUnits[c - '0'];
    }
    return {out};
}

// Reads the number whose first digit stands at begin; without a digit there, stoull would throw on
// an empty string. The tests run from the most specific reading to the plainest: decimal, ordinal,
// percentage, day, leading zero, year, cardinal, and the first that fits returns. An empty result
// tells sayings to leave the digits as written.
std::optional<Number> numberAt(std::string_view text, size_t begin, std::string_view language) {
    const bool english = isEnglish(language);
    size_t at = begin + digitsFrom(text, begin);
    std::string whole(text.substr(begin, at - begin));
    bool grouped = false;
    // Thousands written in groups of three: "1,000,000"; "10 000" and "10.000" in French.
    if (whole.size() <= 3) {
        for (;;) {
            size_t gap = english ? (text.substr(at, 1) == "," ? 1 : 0)
                                 : (text.substr(at, 1) == "." ? 1 : groupSpace(text, at));
            // A group counts only with exactly three digits after the separator. In "1,000,000"
            // the loop takes two groups and whole becomes "1000000"; in "1,25" it stops at once
            // and leaves at in front of the comma.
            if (!gap || digitsFrom(text, at + gap) != 3 || (at + gap + 3 < text.size() && letter(text[at + gap + 3])))
                break;
            whole += text.substr(at + gap, 3);
            at += gap + 3;
            grouped = true;
        }
    }
    if (whole.size() > 12) return std::nullopt;
    const uint64_t value = std::stoull(whole);
    Number number{begin, at, {}};

    // A decimal: "3.14" is "three point one four"; "3,14" is "trois virgule quatorze".
    const char point = english ? '.' : ',';
    // A digit must follow the mark, so the full stop of "in 1789." ends the sentence and the year
    // is still read as one. In French a dot before exactly three digits was already taken as a
    // group above: "10.000" is ten thousand, "3.14" a decimal.
    if (at + 1 < text.size() && (text[at] == point || (!english && text[at] == '.')) && digit(text[at + 1])) {
        const size_t count = digitsFrom(text, at + 1);
        std::string_view fraction = text.substr(at + 1, count);
        number.end = at + 1 + count;
        const std::string head = english ? englishCardinal(value, false) : frenchCardinal(value);
        const std::string mark = english ? " point " : " virgule ";
        // A short fraction is said as a number, but that would lose a leading zero, so "3,05" is
        // only "trois virgule zéro cinq". "3,5" gives the same words by both routes and addUnique
        // keeps one.
        if (!english && fraction.size() <= 3 && fraction[0] != '0')
            addUnique(number.forms, head + mark + frenchCardinal(std::stoull(std::string(fraction))));
        addUnique(number.forms, head + mark + digitByDigit(fraction, language)[0]);
        if (english && value == 0) addUnique(number.forms, "point " + digitByDigit(fraction, language)[0]);
        return number;
    }

    // An ordinal: "4th", "21st"; "1er", "2e", "XXe" is left alone.
    size_t suffix = at;
    while (suffix < text.size() && letter(text[suffix])) ++suffix;
    const std::string tail = lower(text.substr(at, suffix - at));
    static constexpr std::array<const char*, 4> englishSuffixes{"st", "nd", "rd", "th"};
    static constexpr std::array<const char*, 9> frenchSuffixes{"er", "re", "ère", "e", "ème", "eme", "è", "nd", "nde"};
    const bool ordinalSuffix =
        !tail.empty() && !grouped &&
        (english ? std::find(englishSuffixes.begin(), englishSuffixes.end(), tail) != englishSuffixes.end()
                 : std::find(frenchSuffixes.begin(), frenchSuffixes.end(), tail) != frenchSuffixes.end());
    if (ordinalSuffix) {
        number.end = suffix;
        if (english) {
            number.forms.push_back(englishOrdinalOf(englishCardinal(value, false)));
        } else if (value == 1) {
            number.forms = {tail == "er" ? "premier" : "première"};
        } else {
            number.forms.push_back(frenchOrdinalOf(value));
            // "2e" yields "deuxième" and then "second". With "2nd" or "2nde" the swap below puts
            // "second" or "seconde" in front, because the written suffix already shows which word
            // is meant.
            if (value == 2) number.forms.push_back(tail.starts_with("nd") ? (tail == "nde" ? "seconde" : "second") : "second");
            if (tail.starts_with("nd")) std::swap(number.forms.front(), number.forms.back());
        }
        return number;
    }
    if (!tail.empty()) return std::nullopt; // "4x4", "B52s": not a number said alone

    // A percentage: "50 %" and "50%".
    size_t percent = at;
    while (percent < text.size() && text[percent] == ' ') ++percent;
    if (percent < text.size() && text[percent] == '%') {
        number.end = percent + 1;
        const std::string unit = english ? " percent" : " pour cent";
        for (const auto& form : english ? englishCardinals(value) : std::vector{frenchCardinal(value)})
            number.forms.push_back(form + unit);
        return number;
    }

    // A day of a month: "14 July", "July 4", "14 juillet", "1 janvier".
    if (!grouped && value >= 1 && value <= 31 && whole.size() <= 2) {
        // This comes before the leading-zero test, so "04 July" is a day and not "zero four".
        if (isMonth(wordAfter(text, at), language)) {
            if (english) {
                // Only the digits are replaced, so "the" and "of" have to come from the form: "14
                // July" turns into "the fourteenth of July", then "fourteenth July" and "fourteen
                // July".
                const std::string nth = englishOrdinalOf(englishCardinal(value, false));
                number.forms = {"the " + nth + " of", nth, englishCardinal(value, false)};
            } else {
                number.forms = {value == 1 ? "premier" : frenchCardinal(value)};
            }
            return number;
        }
        if (english && isMonth(wordBefore(text, begin), language)) {
            const std::string nth = englishOrdinalOf(englishCardinal(value, false));
            number.forms = {nth, "the " + nth, englishCardinal(value, false)};
            return number;
        }
    }

    // A lone "0" has size 1 and goes on to the cardinal; "007" is spelled digit by digit, because
    // a cardinal would drop its zeros.
    if (whole.size() > 1 && whole[0] == '0') {
        number.forms = digitByDigit(whole, language);
        return number;
    }
    // Four bare digits from 1000 to 2099 are taken as a year. A group separator rules that out:
    // "1,789" is a quantity and gets the cardinals only.
    if (!grouped && whole.size() == 4 && value >= 1000 && value < 2100) {
        number.forms = english ? englishYear(static_cast<unsigned>(value)) : frenchYear(static_cast<unsigned>(value));
        return number;
    }
    number.forms = english ? englishCardinals(value) : std::vector{frenchCardinal(value)};
    return number;
}

} // namespace

// Any language that is not English is spoken in French here, without the check that sayings makes.
// n must stay below 1,000,000,000,000, the bound of both cardinal functions.
std::string cardinal(uint64_t n, std::string_view language) {
    return isEnglish(language) ? englishCardinal(n, false) : frenchCardinal(n);
}

std::string ordinal(uint64_t n, std::string_view language) {
    return isEnglish(language) ? englishOrdinalOf(englishCardinal(n, false)) : frenchOrdinalOf(n);
}

std::vector<std::string> sayings(std::string_view text, std::string_view language, size_t limit) {
    if (!isEnglish(language) && !isFrench(language)) return {};
    std::vector<Number> numbers;
    for (size_t i = 0; i < text.size();) {
        // Digits inside a word ("H2O", "A4") are the word's own.
        if (digit(text[i]) && (i == 0 || !(letter(text[i - 1]) || digit(text[i - 1])))) {
            if (auto number = numberAt(text, i, language)) {
                i = number->end;
                numbers.push_back(std::move(*number));
                continue;
            }
            i += digitsFrom(text, i);
            continue;
        }
        ++i;
    }
    if (numbers.empty()) return {};
    // Every number in its first form, then each number in turn in its other forms: the usual sayings first.
    std::vector<size_t> chosen(numbers.size(), 0);
    // Rebuilds the text from left to right with the form chosen for each number. It depends on
    // numbers being in text order without overlap, which the single forward scan above ensures.
    auto spell = [&] {
        std::string out;
        size_t from = 0;
        for (size_t n = 0; n < numbers.size(); ++n) {
            out += text.substr(from, numbers[n].begin - from);
            out += numbers[n].forms[chosen[n]];
            from = numbers[n].end;
        }
        out += text.substr(from);
        return out;
    };
    std::vector<std::string> forms{spell()};
    // One number varies at a time while the others keep their first form, so two numbers with
    // three forms each give at most 1 + 2 + 2 = 5 texts instead of 9. Setting chosen[n] back to 0
    // after each round is what keeps it so.
    for (size_t n = 0; n < numbers.size() && forms.size() < limit; ++n) {
        for (size_t f = 1; f < numbers[n].forms.size() && forms.size() < limit; ++f) {
            chosen[n] = f;
            addUnique(forms, spell());
        }
        chosen[n] = 0;
    }
    return forms;
}

std::vector<std::string> nearSayings(std::string_view text, std::string_view language, size_t perText) {
    if (!isEnglish(language) && !isFrench(language)) return {};
    // Asked for without a limit, so that a neighbour is dropped even when it equals a saying that
    // the default limit would have cut off.
    const std::vector<std::string> own = sayings(text, language, SIZE_MAX);
    std::vector<std::string> near;
    for (size_t i = 0; i < text.size();) {
        const size_t count = digitsFrom(text, i);
        if (!count) {
            ++i;
            continue;
        }
        const size_t begin = i;
        i += count;
        // Digits inside a word ("H2O") are the word's own; long runs are codes, not numbers said.
        if ((begin > 0 && letter(text[begin - 1])) || count > 6) continue;
        const uint64_t value = std::stoull(std::string(text.substr(begin, count)));
        // A few units or tens either way, or a hundred: the slips people make, a word or two from the card's.
        // Not every number a word away: among the years of its century, or with its other tens, a right year
        // lost to one of them ("mille sept cent quatre-vingt-neuf" by espeak-ng's fr+f2).
        std::vector<uint64_t> values;
        for (uint64_t step : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 20u, 30u, 100u}) {
            values.push_back(value + step);
            // The values are unsigned, and without this test 3 - 10 would wrap to a huge number.
            if (value >= step) values.push_back(value - step);
        }
        // A day of a month stays one ("the 4th of July", "1er mai", "July 4").
        size_t tail = i;
        while (tail < text.size() && letter(text[tail])) ++tail;
        const Span month = value >= 1 && value <= 31 ? monthBeside(text, begin, tail, language) : Span{};
        // Only the bounds 1 and 31 are applied, not the length of the month. For the 4th, the
        // steps leave 1 to 3, 5 to 14, and 24.
        if (month.end > month.begin) std::erase_if(values, [](uint64_t day) { return day < 1 || day > 31; });
        // "1er mai" off by a day is "2 mai", not a second.
        const std::string suffix = lower(text.substr(i, tail - i));
        const bool firstOnly = isFrench(language) && value == 1 && (suffix == "er" || suffix == "re");
        for (uint64_t other : values) {
            if (other == value) continue;
            std::string changed(text.substr(0, begin));
            changed += std::to_string(other);
            // Cutting at tail removes the suffix with the old digits, so "1er mai" becomes "2
            // mai". Otherwise the suffix stays: "4th" changed to 5 is "5th", which sayings spells
            // as an ordinal again.
            changed += text.substr(firstOnly && other != 1 ? tail : i);
            // Also as written, as the card's own digits are expected: read by the synthesizer's rules.
            std::vector<std::string> said = sayings(changed, language, perText);
            said.push_back(std::move(changed));
            for (std::string& form : said)
                if (std::find(own.begin(), own.end(), form) == own.end()) addUnique(near, std::move(form));
        }
        // The same day of another month: "the fourth of June" differs from "the fourth of July" in its last word
        // alone, and fits the card's answer better than anything else the deck holds.
        if (month.end > month.begin) {
            const std::string word(text.substr(month.begin, month.end - month.begin));
            const int ownMonth = monthOf(lower(word), language);
            // Counts along with the names below. They stand in calendar order, so it can be
            // compared with the result of monthOf, and it is raised inside the test so that it
            // also advances past the month that is skipped.
            int index = -1;
            for (const char* name : isEnglish(language) ? std::span<const char* const>(englishMonths).first(12)
                                                        : std::span<const char* const>(frenchMonthNames)) {
                std::string other = name;
                if (++index == ownMonth) continue;
                // Each full month name starts with an ASCII letter, so the capital of the original
                // can be carried over with plain arithmetic: "July" is replaced by "June", not
                // "june".
                if (word[0] >= 'A' && word[0] <= 'Z') other[0] = static_cast<char>(other[0] - 'a' + 'A');
                std::string changed = std::string(text.substr(0, month.begin)) + other + std::string(text.substr(month.end));
                std::vector<std::string> said = sayings(changed, language, perText);
                said.push_back(std::move(changed));
                for (std::string& form : said)
                    if (std::find(own.begin(), own.end(), form) == own.end()) addUnique(near, std::move(form));
            }
        }
    }
    return near;
}

} // namespace vellorin::SpokenNumbers
