#include "live/client/WalkSignal.hpp"
