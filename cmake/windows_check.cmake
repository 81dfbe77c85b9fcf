# The Windows check: every library of the back end compiled for Windows, to object files that
# nothing links, so that what builds only on Linux shows before a Windows build meets it. It
# compiles with the same Clang for x86_64-w64-mingw32, against the MinGW-w64 headers and the
# headers that the libraries' Debian packages install; no library is built for Windows.
#
#   cmake --build --preset dev --target windows_check
#
# The platform layer is compiled with its windows/ folder in place of linux/. The Qt shell (desktop/
# and main.cpp), the tests and the tools that only run at build time are left out.

set(PELMORA_WINDOWS_DEFINITIONS UNICODE NOMINMAX _WIN32_WINNT=0x0A00)

# Links the headers of the packages in the "# Libraries" block of scripts/packages.txt into
# <folder>/include and <folder>/include-arch, without the C library's headers beside them.
function(pelmora_windows_library_headers folder)
  file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/packages.txt lines)
  set(packages "")
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL "# Libraries")
      set(inside TRUE)
    elseif(line STREQUAL "")
      set(inside FALSE)
    elseif(inside AND NOT line MATCHES "^#")
      # A package from another suite is named as NAME/SUITE.
      string(REGEX REPLACE "/.*" "" package ${line})
      list(APPEND packages ${package})
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                         ${PROJECT_SOURCE_DIR}/scripts/packages.txt)
  execute_process(COMMAND dpkg-query -L ${packages} OUTPUT_VARIABLE files
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" files "${files}")
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder}/include ${folder}/include-arch)
  foreach(file IN LISTS files)
    if(file MATCHES "^/usr/include/x86_64-linux-gnu/([^/]+)$")
      file(CREATE_LINK ${file} ${folder}/include-arch/${CMAKE_MATCH_1} SYMBOLIC)
    elseif(file MATCHES "^/usr/include/([^/]+)$" AND NOT CMAKE_MATCH_1 STREQUAL "x86_64-linux-gnu")
      file(CREATE_LINK ${file} ${folder}/include/${CMAKE_MATCH_1} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# Every static library that the folders of src/ define, but for the tests' support and the Qt shell.
function(pelmora_back_end_libraries libraries)
  set(found "")
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    string(FIND ${folder} ${PROJECT_SOURCE_DIR}/src/ at)
    if(NOT at EQUAL 0 OR folder MATCHES "/src/desktop(/|$)")
      continue()
    endif()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT target MATCHES "_testing$")
        list(APPEND found ${target})
      endif()
    endforeach()
  endwhile()
  set(${libraries} ${found} PARENT_SCOPE)
endfunction()

# Makes `windows_check`, with an object library <library>_windows for every library of src/.
function(pelmora_windows_check)
  set(headers ${PROJECT_BINARY_DIR}/windows-headers)
  pelmora_windows_library_headers(${headers})
  pelmora_back_end_libraries(libraries)
  add_custom_target(windows_check)
  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} SOURCE_DIR)
    get_target_property(listed ${library} SOURCES)
    set(sources "")
    set(replaced "")
    foreach(source IN LISTS listed)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
      cmake_path(GET source PARENT_PATH parent)
      cmake_path(GET parent FILENAME parent_name)
      if(parent_name STREQUAL "linux")
        # A system's own folder: its sibling windows/ stands in for it.
        if(NOT parent IN_LIST replaced)
          list(APPEND replaced ${parent})
          cmake_path(GET parent PARENT_PATH system_parent)
          file(GLOB windows_sources CONFIGURE_DEPENDS ${system_parent}/windows/*.cpp)
          list(FILTER windows_sources EXCLUDE REGEX "_test\\.cpp$")
          list(APPEND sources ${windows_sources})
        endif()
      elseif(source MATCHES "\\.cpp$")
        list(APPEND sources ${source})
      endif()
    endforeach()

    set(check ${library}_windows)
    add_library(${check} OBJECT EXCLUDE_FROM_ALL ${sources})
    set_target_properties(${check} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${check} PRIVATE --target=x86_64-w64-mingw32)
    target_compile_definitions(${check} PRIVATE ${PELMORA_WINDOWS_DEFINITIONS}
                                                $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    # The library's own folders, not the system's ones that its Linux packages add.
    target_include_directories(
      ${check} PRIVATE $<FILTER:$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/>)
    target_include_directories(${check} SYSTEM PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows
                                                       ${headers}/include ${headers}/include-arch)
    add_dependencies(windows_check ${check})
  endforeach()
endfunction()
