// tutortest's start-up checks: what happens between starting a walk and
// hearing its first question. A real walk over a sandbox deck, with the
// walk's own question preparer and a scripted service whose answers wait on
// gates the check holds, proves that the first question is spoken without
// waiting for rewordings or for the microphone, within two seconds; first,
// speech too short to be audio is proved never to be played or kept.
#pragma once

#include "core/sync/SyncManager.hpp"
#include "live/client/WalkSignal.hpp"
#include "live/walk/TutorPreparer.hpp"

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

namespace vellorin::CLI {

// A one-way gate: closed when made, open for good once released; a waiter
// that comes after the release passes at once.
class StartupGate {
public:
    QCoro::Task<> wait();
    void release() { signal->fire(); }
    bool open() const { return signal->done(); }

private:
    std::shared_ptr<WalkSignal> signal = std::make_shared<WalkSignal>();
};

QCoro::Task<> shortSpeechChecks(std::ostream& out, std::filesystem::path support);

// `slower`, when given, stands in for each walk's question preparer (tests
// hand in one that takes its time).
using PreparerWrap = std::function<std::shared_ptr<TutorPreparer>(std::shared_ptr<TutorPreparer>)>;
QCoro::Task<> startupChecks(std::ostream& out, std::filesystem::path support, SyncManager& sync,
                            const SyncConfig& config, PreparerWrap slower = {});

} // namespace vellorin::CLI
