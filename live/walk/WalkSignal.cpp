#include "live/walk/WalkSignal.hpp"
