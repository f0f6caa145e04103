// The walk and a passing failure of the voice or the tutor service (a
// hiccup): a look-ahead that met one is prepared again when the walk reaches
// the card, hiccups are told from answers, and the walk tries once more
// after a hiccup only.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/speech/TTSProvider.hpp"

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace vellorin::CLI {

// A scripted voice that fails while it has failures left (a 502 of the
// service), then answers four bytes of an MPEG frame header.
class FlakyVoice final : public TTSProvider {
public:
    explicit FlakyVoice(int failures) : failuresLeft(failures) {}
    QCoro::Task<QByteArray> synthesize(std::string text) override;
    std::string voiceFingerprint() const override { return "tutortest-flaky"; }

    int count() const;
    std::vector<std::string> texts() const;

private:
    mutable std::mutex lock;
    int failuresLeft = 0;
    int calls = 0;
    std::vector<std::string> asked;
};

// `failures` is the voice's budget; tests hand in 0 to see the check fail.
QCoro::Task<> walkSurvivesAHiccup(std::ostream& out, BundleCard card, std::filesystem::path variantsURL,
                                  std::filesystem::path support, SyncManager& sync, int failures = 1);

} // namespace vellorin::CLI
