// The window's module, libvellorin_ui.so: the desktop application with Qt
// Widgets and the web engine, loaded only when the program starts the window.
#pragma once

namespace vellorin {

struct WindowModule {
    // Runs the application until it quits and gives the event loop's status.
    int (*main)(int argc, char** argv);
};

} // namespace vellorin
