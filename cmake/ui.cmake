# pelmora_embed_ui(<target>): builds the web UI with Vite into <build>/ui, and adds it to the target
# as the Brotli-compressed table of src/desktop/embedded_ui.h.
function(pelmora_embed_ui target)
  find_program(NODE node REQUIRED)
  set(root ${PROJECT_SOURCE_DIR})
  set(built_ui ${PROJECT_BINARY_DIR}/ui)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/embedded_ui.cpp)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/ui/*)
  list(FILTER sources EXCLUDE REGEX "\\.test\\.tsx?$")

  add_custom_command(
    OUTPUT ${table}
    COMMAND ${NODE} node_modules/vite/bin/vite.js build --config ui/vite.config.ts
            --outDir ${built_ui} --logLevel warn
    # Brotli's best quality takes seconds, which only a release is worth.
    COMMAND ${NODE} --import tsx scripts/embed-ui.ts ${built_ui} ${table} $<IF:$<CONFIG:Release>,11,4>
    DEPENDS ${sources} ${root}/package-lock.json ${root}/scripts/embed-ui.ts
    WORKING_DIRECTORY ${root}
    COMMENT "Building the web UI"
    VERBATIM)

  # A target of its own, so that the shell compiles while Vite runs.
  add_library(pelmora_embedded_ui STATIC ${table})
  target_include_directories(pelmora_embedded_ui PRIVATE ${root}/src)
  target_link_libraries(${target} INTERFACE pelmora_embedded_ui)
endfunction()
