// The cloze scanner. A deletion that starts at s closes at the first "}}" at
// or after s, whatever lies between; its hint starts after the first "::"
// behind the last lone "}" before that close. So each candidate costs the
// length it covers, and once no "}}" follows, no later candidate can close.
#include "core/content/Cloze.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vellorin::CardText {

namespace {

// The length of the decimal digit (Unicode Nd) at `at`, 0 when there is none.
std::size_t digitAt(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return c >= '0' && c <= '9' ? 1 : 0;
    int32_t index = static_cast<int32_t>(at);
    const int32_t length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    UChar32 scalar = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, length, scalar);
    if (scalar < 0 || u_charType(scalar) != U_DECIMAL_DIGIT_NUMBER) return 0;
    return static_cast<std::size_t>(index) - at;
}

} // namespace

std::vector<Cloze> clozes(std::string_view text) {
    std::vector<Cloze> found;
    std::size_t from = 0;
    // The first "}}" at or after `closeFrom`, kept while candidates move right.
    std::size_t closeFrom = 0;
    std::size_t close = text.find("}}");
    while (true) {
        const std::size_t start = text.find("{{c", from);
        if (start == std::string_view::npos) break;
        std::size_t digitsEnd = start + 3;
        while (digitsEnd < text.size()) {
            const std::size_t length = digitAt(text, digitsEnd);
            if (length == 0) break;
            digitsEnd += length;
        }
        if (digitsEnd == start + 3 || text.substr(digitsEnd, 2) != "::") {
            from = start + 1;
            continue;
        }
        const std::size_t inner = digitsEnd + 2;
        if (inner < closeFrom || (close != std::string_view::npos && close < inner)) {
            close = text.find("}}", inner);
            closeFrom = inner;
        }
        if (close == std::string_view::npos) break;

        const std::string_view body = text.substr(inner, close - inner);
        const std::size_t lone = body.rfind('}');
        const std::size_t hintFrom = lone == std::string_view::npos ? 0 : lone + 1;
        const std::size_t separator = body.find("::", hintFrom);

        Cloze cloze;
        cloze.start = start;
        cloze.end = close + 2;
        cloze.number = text.substr(start + 3, digitsEnd - start - 3);
        if (separator == std::string_view::npos) {
            cloze.text = body;
        } else {
            cloze.text = body.substr(0, separator);
            cloze.hint = body.substr(separator + 2);
        }
        found.push_back(cloze);
        from = cloze.end;
    }
    return found;
}

} // namespace vellorin::CardText
