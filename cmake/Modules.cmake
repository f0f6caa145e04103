# The program's modules: shared objects beside the executable that it loads on
# first use (core/base/Modules.hpp). They use the executable's own symbols for
# the core and the command line, so they never link those libraries themselves.

# A module `target`, built as lib<name>.so into the program's folder (app/ of
# the build) when the program is built; `type` is MODULE, or SHARED for a
# module that another module links.
function(vellorin_module target name type)
  add_library(${target} ${type} EXCLUDE_FROM_ALL)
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

# A part of the core over libraries that take long to load: the static library
# `target` of the sources in `dir`, over the libraries that follow, linked into
# every program but the one that loads it as the module lib<target>.so (the
# executable, whose target sets VELLORIN_LOADS_MODULES). The core finds the
# part's table `symbol` through a weak reference, which alone would not take it
# out of the archive.
function(vellorin_core_part target symbol dir)
  vellorin_sources(sources ${dir})
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARGN})
  target_link_options(${target} INTERFACE LINKER:--undefined=${symbol})
  target_link_libraries(vellorin_core PUBLIC $<$<NOT:$<BOOL:$<TARGET_PROPERTY:VELLORIN_LOADS_MODULES>>>:${target}>)
  vellorin_module(${target}_module ${target} MODULE)
  vellorin_module_objects(${target}_module ${target})
  target_link_libraries(${target}_module PRIVATE ${ARGN})
endfunction()
