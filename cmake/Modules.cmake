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
    if(WIN32)
      # Loaded by its module name: "signin_screen.dll" with every toolchain.
      set_target_properties(${name} PROPERTIES PREFIX "")
    endif()
  else()
    add_library(${name} STATIC ${M_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  catalogdesk_warnings(${name})
endfunction()

# catalogdesk_own_libraries(out [STATIC_ONLY] targets...): the libraries of
# this project that the targets name and that those link in turn (imported
# ones left out). STATIC_ONLY: static libraries only, not looking past a
# shared one (which carries its static parts itself).
function(catalogdesk_own_libraries out)
  cmake_parse_arguments(W "STATIC_ONLY" "" "" ${ARGN})
  set(seen)
  set(todo ${W_UNPARSED_ARGUMENTS})
  while(todo)
    list(POP_FRONT todo t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    get_target_property(aliased ${t} ALIASED_TARGET)
    get_target_property(kind ${t} TYPE)
    if(imported OR aliased OR (W_STATIC_ONLY AND NOT kind STREQUAL "STATIC_LIBRARY"))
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

# catalogdesk_check_single_copies(targets...): warns about a static library of
# this project that ends up inside two or more of the given shared libraries.
# Each would carry a copy of its code and state; such a library belongs among
# the support libraries (add_library(name ${CATALOGDESK_SUPPORT_KIND} ...)).
function(catalogdesk_check_single_copies)
  set(static_parts)
  foreach(shared IN LISTS ARGN)
    get_target_property(direct ${shared} LINK_LIBRARIES)
    if(NOT direct)
      continue()
    endif()
    catalogdesk_own_libraries(inside STATIC_ONLY ${direct})
    foreach(t IN LISTS inside)
      set_property(GLOBAL APPEND PROPERTY CATALOGDESK_INSIDE_${t} ${shared})
    endforeach()
    list(APPEND static_parts ${inside})
  endforeach()
  list(REMOVE_DUPLICATES static_parts)
  foreach(t IN LISTS static_parts)
    get_property(inside GLOBAL PROPERTY CATALOGDESK_INSIDE_${t})
    list(LENGTH inside n)
    if(n GREATER 1)
      message(WARNING "static library ${t} is linked into ${inside}: one copy each")
    endif()
  endforeach()
endfunction()
