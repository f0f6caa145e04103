// imagetest live: asks the tutor service to choose an answer picture for
// three question-and-answer pairs and downloads each one, through the same
// client operation and download as the answer-picture button.
//
// A live test that stops at its first failure. It has no sandbox: the
// learner's collection is loaded only to borrow the shape of a card, and
// nothing is written; the downloaded bytes are counted and dropped. It ends
// by proving the stored credentials unchanged.
#pragma once

#include "cli/command/Command.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/client/ServiceTransport.hpp"

#include <memory>
#include <ostream>
#include <qcoro/qcorotask.h>

namespace vellorin::CLI {

// The command over the collection of `sync`; `pictures` is the road of the
// downloads (tests hand in one that reaches a stand-in of the picture host).
QCoro::Task<> imageSearchLive(std::ostream& out, SyncManager& sync,
                              std::shared_ptr<ServiceTransport> pictures = ServiceTransport::shared());

// The command over the learner's collection: "imagetest live".
void imageTest(std::ostream& out);

} // namespace vellorin::CLI
