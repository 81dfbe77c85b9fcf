# GCC 12 frees a stack address when a co_await operand holds an aggregate temporary.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  message(FATAL_ERROR "Pelmora needs Clang 19 or later: GCC 12 miscompiles its coroutines. "
                      "Configure with `cmake --preset dev`.")
endif()

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

add_compile_options(-Wall -Wextra -Wshadow -Wimplicit-fallthrough -Wnon-virtual-dtor -Werror
                    -Wno-missing-designated-field-initializers)

if(PELMORA_SANITIZE)
  add_compile_options(-fsanitize=${PELMORA_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PELMORA_SANITIZE})
endif()
if(PELMORA_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
