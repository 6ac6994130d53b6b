# One library per program module. The single executable links them statically;
# the modular packaging builds the same targets as loadable modules.
option(CATALOGDESK_MODULAR "Build program modules as shared libraries" OFF)

# The support libraries (common, images, records, ...) serve several modules.
# In the modular packaging they are shared libraries too, so that the process
# holds one copy of each (one dialogs seam, one worker count, one printer).
if(CATALOGDESK_MODULAR)
  set(CATALOGDESK_SUPPORT_KIND SHARED)
  # The modules and the launcher find each other in the folder they lie in,
  # in the build tree as in the installed copy.
  set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
  set(CMAKE_INSTALL_RPATH "$ORIGIN")
  set(CMAKE_WINDOWS_EXPORT_ALL_SYMBOLS ON)
else()
  set(CATALOGDESK_SUPPORT_KIND STATIC)
endif()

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

# catalogdesk_own_libraries(out targets...): every library of this project
# that the targets link, directly or through others (imported ones left out).
function(catalogdesk_own_libraries out)
  set(seen)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(imported OR aliased)
      continue()
    endif()
    list(APPEND seen ${t})
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(deps ${t} ${prop})
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
