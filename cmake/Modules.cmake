# The program's modules: shared objects beside the executable that it loads on
# first use (core/base/Modules.hpp). They use the executable's own symbols for
# the core and the command line, so they never link those libraries themselves.

# A module `target` built into the program's folder (app/ of the build) as lib<name>.so; `type` is
# MODULE, or SHARED for a module that another module links.
function(vellorin_module target name type)
  add_library(${target} ${type})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/app
    LINKER_LANGUAGE CXX BUILD_RPATH_USE_ORIGIN ON INSTALL_RPATH "$ORIGIN")
endfunction()

# Adds the objects of the static library `library` to the module `target`
# without its link interface, which would bring in a second copy of the core.
function(vellorin_module_objects target library)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${library}>)
  add_dependencies(${target} ${library})
endfunction()
