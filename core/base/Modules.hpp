// Modules: the parts of the program whose libraries are slow to load (pictures,
// the window, the live layer over Qt) are shared objects beside the executable,
// loaded by the first call that needs them, so that a command needing none of
// them starts about as fast as an empty program. A program that links such a
// part in (the tests, the benchmarks) uses it as linked and loads nothing.
//
// A module exports one table of functions under a C name; the executable
// exports its own symbols, so a module uses the core and the command line of
// the process rather than copies of its own.
#pragma once

namespace vellorin::Modules {

// The object named `symbol` in the module file `file`, a file name in the
// folder of the running executable; the module stays loaded to the end of the
// process. Throws std::runtime_error naming the module and the loader's reason
// when the file is missing, does not load, or lacks the symbol.
const void* find(const char* file, const char* symbol);

template <typename Table>
const Table& table(const char* file, const char* symbol) {
    return *static_cast<const Table*>(find(file, symbol));
}

// `linked`, the address of the part's table through a weak reference (so null
// unless the program links the part in), else the table of its module.
template <typename Table>
const Table& linkedOr(const Table* linked, const char* file, const char* symbol) {
    return linked != nullptr ? *linked : table<Table>(file, symbol);
}

} // namespace vellorin::Modules
