// The content self-test's family of image occlusion modes (hide all or hide
// one, read from the masks' ":oi=1" settings), over the collection's own
// occlusion notes.
#pragma once

#include "cli/selftest/ContentRows.hpp"

namespace vellorin::CLI {

// One line on `out` per property, or one parenthesised line when the
// collection has nothing to switch; TestFailure at the first broken one. The
// errors of `write` and `reload` pass on unchanged.
void occlusionModeChecks(const Store& store, const ContentWrite& write, const ContentReload& reload,
                         std::ostream& out);

} // namespace vellorin::CLI
