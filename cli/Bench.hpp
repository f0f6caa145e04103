// `vellorin bench`: times, one by one, the steps a collection load is made
// of, on the learner's own collection. It only reads.
#pragma once

#include <iosfwd>

namespace vellorin::Bench {

void run(std::ostream& out);

} // namespace vellorin::Bench
