// The table the window's module exports.
#include "app/WindowModule.hpp"

#include "ui/shell/VellorinApp.hpp"

extern "C" __attribute__((visibility("default"))) const vellorin::WindowModule vellorin_window = {
    &vellorin::VellorinApp::main};
