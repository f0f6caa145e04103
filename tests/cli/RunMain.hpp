// Runs the command line in process and keeps what it printed.
#pragma once

#include "cli/CLI.hpp"

#include <sstream>
#include <string>

namespace vellorin {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome runMain(const CLI::Words& words) {
    std::ostringstream out;
    std::ostringstream err;
    int status = CLI::main(words, out, err);
    return {status, out.str(), err.str()};
}

} // namespace vellorin
