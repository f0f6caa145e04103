#include "live/app/MacTutorAudio.hpp"

#include "core/base/Diag.hpp"
#include "live/speech/Player.hpp"

namespace vellorin {

QCoro::Task<> MacTutorAudio::play(std::filesystem::path url) {
    try {
        co_await Player::play(std::move(url));
    } catch (const PlayerError& error) {
        Diag::log(std::string("tutor: ") + error.what());
    }
}

void MacTutorAudio::stopPlayback() {
    Player::stop();
}

} // namespace vellorin
