#include "live/speech/AudioCache.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Digest.hpp"
#include "core/base/Files.hpp"

#include <algorithm>
#include <fstream>

namespace vellorin {

namespace {

// The first bytes of a file; fewer, or none, when it is shorter or unreadable.
std::string fileHead(const std::filesystem::path& path) {
    std::string head(12, '\0');
    std::ifstream file(path, std::ios::binary);
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(file ? head.size() : static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return head;
}

} // namespace

AudioCache::AudioCache(std::filesystem::path dir) : folder(std::move(dir)) {
    try {
        createPrivateFolders(folder);
    } catch (const FileError&) {
        // A write into it fails and says why.
    }
}

std::filesystem::path AudioCache::cachedURL(const std::string& text, const TTSProvider& provider) const {
    return folder / (sha256Hex(provider.voiceFingerprint() + '\x1f' + text) + ".mp3");
}

bool AudioCache::hasAudio(const std::filesystem::path& url, const TTSProvider& provider) const {
    std::error_code error;
    if (!std::filesystem::exists(url, error)) return false;
    if (!dynamic_cast<const ServiceSpeech*>(&provider)) return true;
    auto size = std::filesystem::file_size(url, error);
    if (error) size = 0;
    if (size <= static_cast<uintmax_t>(ServiceSpeech::shortReplyBytes)) {
        std::filesystem::remove(url, error);
        Diag::log("tts: discarded a cached service reply of only " + std::to_string(size) + " bytes");
        return false;
    }
    // A damaged file (or one cached before replies were checked) would be a
    // silent hit for ever: it goes, and the line is fetched again.
    if (ServiceSpeech::isAudio(fileHead(url))) return true;
    std::filesystem::remove(url, error);
    Diag::log("tts: discarded a cached service reply that is not audio");
    return false;
}

QCoro::Task<AudioCache::Audio> AudioCache::fetch(std::string text, TTSProvider& provider, bool question) const {
    auto url = cachedURL(text, provider);
    if (hasAudio(url, provider)) co_return Audio{url, true};
    auto* service = question ? dynamic_cast<ServiceSpeech*>(&provider) : nullptr;
    // The task is made apart from its await: g++ 12 destroys the temporaries
    // of a co_await expression twice when the awaited task throws.
    QCoro::Task<QByteArray> synthesis = service ? service->synthesizeQuestion(text) : provider.synthesize(text);
    QByteArray data = co_await std::move(synthesis);
    writeFileAtomically(url, std::string_view(data.constData(), static_cast<size_t>(data.size())));
    co_return Audio{url, false};
}

QCoro::Task<AudioCache::Audio> AudioCache::audio(std::string text, TTSProvider& provider) const {
    auto fetching = fetch(std::move(text), provider, false);
    co_return co_await std::move(fetching);
}

QCoro::Task<AudioCache::Audio> AudioCache::questionAudio(std::string text, TTSProvider& provider) const {
    auto fetching = fetch(std::move(text), provider, true);
    co_return co_await std::move(fetching);
}

} // namespace vellorin
