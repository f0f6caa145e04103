// Loading a module from the executable's folder.
#include "core/base/Modules.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellorin::Modules {

const void* find(const char* file, const char* symbol) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error(std::string("the module ") + file + " could not be found: " + error.message());
    const std::string path = (program.parent_path() / file).string();
    // Every symbol bound now: a module that cannot work fails here, not in the middle of a command.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("the module ") + file + " could not be loaded: " + dlerror());
    dlerror();
    const void* found = dlsym(handle, symbol);
    if (found == nullptr)
        throw std::runtime_error(std::string("the module ") + file + " has no " + symbol);
    return found;
}

} // namespace vellorin::Modules
