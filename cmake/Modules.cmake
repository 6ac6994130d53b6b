# One library per program module. The single executable links them statically;
# the modular packaging builds the same targets as loadable modules.
option(CATALOGDESK_MODULAR "Build program modules as shared libraries" OFF)

function(catalogdesk_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(CATALOGDESK_MODULAR)
    add_library(${name} SHARED ${M_SOURCES})
  else()
    add_library(${name} STATIC ${M_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  catalogdesk_warnings(${name})
endfunction()
