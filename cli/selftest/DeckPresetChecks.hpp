// The content self-test's family of deck presets: a fixed content log folded
// over fixed cards gives every written card and deck the preset of its deck
// as it stood then (a parent's for a deck made here), unchanged by later
// renames and moves; and two cards written into a real deck with a preset of
// its own, one of them in a new sub-deck, are scheduled by that preset.
#pragma once

#include "cli/selftest/ContentRows.hpp"

namespace vellorin::CLI {

// One line on `out` per property; TestFailure at the first broken one. The
// errors of `write`, `reload` and the rename pass on unchanged.
void deckPresetChecks(const Store& store, const ContentWrite& write, const ContentReload& reload, std::ostream& out);

} // namespace vellorin::CLI
