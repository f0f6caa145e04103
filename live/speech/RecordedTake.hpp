// One turn's input for a listener fed from files: a recording, or silence
// only, and when the microphone stops delivering, as a dying one would.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace vellorin {

struct RecordedTake {
    std::optional<std::filesystem::path> recording; // none: silence only
    std::optional<std::chrono::milliseconds> microphoneStopsAfter;
    static RecordedTake silence() { return {}; }
};

} // namespace vellorin
