// The answer buttons of on-screen review: which grades they offer.
#pragma once

#include <vector>

namespace vellorin::VisualGradingStyle {

// Again, Hard, Good, Easy; only Again and Good in Pass/Fail mode.
inline std::vector<int> grades(bool passFail) {
    if (passFail) return {1, 3};
    return {1, 2, 3, 4};
}

} // namespace vellorin::VisualGradingStyle
