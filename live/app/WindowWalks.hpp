// What a walk started from the window is built over: the test of whether the
// tutor service is set up on this computer, and the walk's seams with the
// live microphone as its ears.
#pragma once

#include "live/walk/TutorEngine.hpp"

namespace vellorin::WindowWalks {

// The service client has credentials configured here (an address and a token).
bool tutorSetUp();
// The application's walk seams: the system clock, the support folder, the
// application's client, and this computer's microphone.
TutorEngine::Parts parts();

} // namespace vellorin::WindowWalks
