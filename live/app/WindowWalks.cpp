/*
 * Tells whether credentials are configured, and builds walk parts whose microphone is opened only
 * when called for.
 */
#include "live/app/WindowWalks.hpp"

#include "live/client/VeruduvaClient.hpp"
#include "live/walk/Microphone.hpp"

namespace vellorin::WindowWalks {

bool tutorSetUp() { return VeruduvaClient::configuredCredentials().has_value(); }

TutorEngine::Parts parts() {
    TutorEngine::Parts parts;
    parts.microphone = [] { return Microphone::open(); };
    return parts;
}

} // namespace vellorin::WindowWalks
