// Onboarding funnel events: the first steps of a new user, reported once per
// support folder to the tutor service. A marker file in ".funnel-sent"
// remembers each reported event; the report is a small unauthenticated POST
// sent in the background whose outcome nobody waits for. Developer and test
// set-ups (service, support or shared folder overridden) report nothing.
#pragma once

#include "live/client/ServiceTransport.hpp"

#include <QUrl>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vellorin::AppFunnel {

enum class Event { starter_deck_picked, collection_imported, empty_collection_started, tutor_door_viewed };
std::string_view rawValue(Event event);

// Records the event unless it was recorded before or reporting is off;
// returns before the request is sent and never fails.
void recordOnce(Event event);

// The report of `event` to the service at `base`: POST <base>/v1/funnel, 4 s.
ServiceRequest request(Event event, const QUrl& base);

} // namespace vellorin::AppFunnel
