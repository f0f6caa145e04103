// Finding the commands over the live layer: linked in, or in their module.
#include "cli/command/LiveCommands.hpp"

#include "core/base/Modules.hpp"

extern "C" const vellorin::CLI::LiveCommands vellorin_live_commands __attribute__((weak));

namespace vellorin::CLI {

const LiveCommands& liveCommands() {
    static const LiveCommands& found =
        Modules::linkedOr(&vellorin_live_commands, "libvellorin_live.so", "vellorin_live_commands");
    return found;
}

} // namespace vellorin::CLI
