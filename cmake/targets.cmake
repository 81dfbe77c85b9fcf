# The few shapes that our targets take. Inside a folder, the file names say what a file is:
#   <name>_test.cpp    goes into the folder's test executable
#   <name>_fuzz.cpp    is a libFuzzer target of its own
#   testing/*.cpp      is support that the tests of this and other folders share
#   any other *.cpp    goes into the folder's library

include(GoogleTest)

# Adds every folder below the given ones that has a CMakeLists.txt, so a new feature is a new
# folder and nothing else. Links between targets may be declared in any order.
function(pelmora_add_folders)
  list(TRANSFORM ARGN APPEND /CMakeLists.txt OUTPUT_VARIABLE patterns)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${patterns})
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    add_subdirectory(${folder})
  endforeach()
endfunction()

# pelmora_library(<name> [FOLDERS <sub>...] [PUBLIC <lib>...] [PRIVATE <lib>...] [TEST <lib>...])
#
# Makes `pelmora::<name>` from this folder and its FOLDERS and, where there are such files,
# `pelmora::<name>_testing`, `<name>_test` and the fuzzers. TEST names what only the tests link.
function(pelmora_library name)
  cmake_parse_arguments(arg "" "" "FOLDERS;PUBLIC;PRIVATE;TEST" ${ARGN})
  list(TRANSFORM arg_FOLDERS APPEND /*.cpp)
  file(GLOB sources CONFIGURE_DEPENDS *.cpp ${arg_FOLDERS})
  file(GLOB support CONFIGURE_DEPENDS testing/*.cpp)
  set(tests ${sources})
  set(fuzzers ${sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER fuzzers INCLUDE REGEX "_fuzz\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz)\\.cpp$")

  add_library(pelmora_${name} STATIC ${sources})
  add_library(pelmora::${name} ALIAS pelmora_${name})
  target_include_directories(pelmora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(pelmora_${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})

  set(under_test pelmora::${name} ${arg_PRIVATE} ${arg_TEST} pelmora::test_support)
  if(support)
    add_library(pelmora_${name}_testing STATIC ${support})
    add_library(pelmora::${name}_testing ALIAS pelmora_${name}_testing)
    target_link_libraries(pelmora_${name}_testing PUBLIC ${under_test})
    set(under_test pelmora::${name}_testing)
  endif()
  if(tests)
    pelmora_test(${name}_test SOURCES ${tests} LINK ${under_test})
  endif()
  foreach(fuzzer IN LISTS fuzzers)
    pelmora_fuzzer(${fuzzer} LINK ${under_test})
  endforeach()
endfunction()

# pelmora_test(<name> SOURCES <file>... LINK <lib>...): a GoogleTest executable. CTest runs each
# case in a process of its own, under the label <name>.
function(pelmora_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINK} pelmora::base_testing GTest::gmock_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES LABELS ${name} TIMEOUT 180)
endfunction()

# pelmora_fuzzer(<name>_fuzz.cpp LINK <lib>...): a libFuzzer target, which CTest runs for a few
# seconds. A <name>_fuzz.dict beside it is its dictionary.
function(pelmora_fuzzer source)
  if(NOT PELMORA_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "LINK" ${ARGN})
  cmake_path(GET source STEM name)
  cmake_path(REPLACE_EXTENSION source dict OUTPUT_VARIABLE dictionary)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(options -max_total_time=8 -seed=1 -len_control=0)
  if(EXISTS ${dictionary})
    list(APPEND options -dict=${dictionary})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${options})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 180)
endfunction()
