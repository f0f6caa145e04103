// The mark of the control that holds the keys, where the platform's style draws none.
#pragma once

namespace vellorin::FocusMark {

// Wraps the application's style so that a flat or default button reached from the keyboard is
// outlined, as other buttons are marked by the style itself, and outlines a frameless scroll area
// that holds keys it got from the keyboard (it stays a Tab stop so that the keys can scroll its
// page, on which nothing else shows where they are). Once per application, before its first window.
void install();

} // namespace vellorin::FocusMark
