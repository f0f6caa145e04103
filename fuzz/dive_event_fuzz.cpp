// Fuzzes the reading of the conversation service's text frames: any frame is
// an event or none, and what the service says of an error or an end is one
// bounded line with no control or reordering character.
#include "core/base/Text.hpp"
#include "fuzz/FuzzInput.hpp"
#include "live/dive/DiveProtocol.hpp"

#include <cstdint>
#include <string_view>

using namespace vellorin;
using fuzzing::check;

namespace {

bool shownPlainly(const std::string& line, int64_t longest) {
    if (text::graphemeCount(line) > longest) return false;
    for (char32_t scalar : text::toScalars(line))
        if (scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0) || (scalar >= 0x202A && scalar <= 0x202E) ||
            (scalar >= 0x2066 && scalar <= 0x2069) || scalar == 0x200E || scalar == 0x200F || scalar == 0x061C)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    const std::optional<DiveEvent> event = DiveProtocol::parse(frame);
    if (!event) return 0;
    check(DiveProtocol::parse(frame) == event);
    if (event->kind == DiveEvent::Kind::failed) {
        check(!event->text.empty() && shownPlainly(event->text, 300));
        if (event->code) check(shownPlainly(*event->code, 64));
    }
    if (event->kind == DiveEvent::Kind::ended) check(!event->text.empty() && shownPlainly(event->text, 40));
    return 0;
}
