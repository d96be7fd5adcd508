# add_npapi_plugin(<target> <core library> [NO_INSTALL])
# Builds the browser-loadable module of one plug-in: the framework's NPAPI entry points
# linked with the plug-in's own code. Only the NP_ entry points leave the module, so two
# plug-ins that both define a PluginFactory or a CFileService can live in one process.
function(add_npapi_plugin target core)
  cmake_parse_arguments(PLUGIN "NO_INSTALL" "" "" ${ARGN})
  add_library(${target} MODULE $<TARGET_OBJECTS:fb_npapi_entry>)
  target_link_libraries(${target} PRIVATE ${core} framework)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/npapi-exports.map
    -Wl,--no-undefined -Wl,-Bsymbolic)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/npapi-exports.map)
  if(NOT PLUGIN_NO_INSTALL)  # test plug-ins stay in the build tree
    install(TARGETS ${target} LIBRARY DESTINATION lib/mozilla/plugins COMPONENT plugins)
  endif()
endfunction()
