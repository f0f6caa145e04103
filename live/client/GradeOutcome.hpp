// The graded answer is one type for the client and the walk.
#pragma once

#include "core/walk/GradeOutcome.hpp"
