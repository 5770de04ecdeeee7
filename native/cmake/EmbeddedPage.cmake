# The page the program embeds: built from HALVORO_REPO_DIR/ui by this tree, with this tree's
# build settings (BuildSettings.cmake writes them to HALVORO_PAGE_SETTINGS), into a folder of its
# own under dist/ (dist/<tree>: dist/linux, dist/windows, dist/demo), so that trees with other
# values never share a page. A test build may ask for the one-page
# stand-in instead.
find_program(HALVORO_NODE NAMES node nodejs REQUIRED)
option(HALVORO_STANDIN_PAGE "Embed a one-page stand-in instead of the page (test builds only)" OFF)

# halvoro_embed_assets(<folder> <out.cpp> <table name> [DEPENDS <files>...]): without DEPENDS,
# the folder's files as they are at configure time.
function(halvoro_embed_assets folder out name)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  get_filename_component(tool ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../tools/embed-assets/embed-assets.mjs
                         ABSOLUTE)
  if(NOT E_DEPENDS)
    file(GLOB_RECURSE E_DEPENDS CONFIGURE_DEPENDS ${folder}/*)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${HALVORO_NODE} ${tool} ${folder} ${out} ${name}
    DEPENDS ${E_DEPENDS} ${tool}
    COMMENT "Embedding ${folder}"
    VERBATIM)
endfunction()

# halvoro_embedded_page(<out.cpp> <target>): <out.cpp> defines EMBEDDED_ASSETS; <target> makes
# it alone. The page is built again when a build setting or one of its sources changed.
function(halvoro_embedded_page out target)
  if(HALVORO_STANDIN_PAGE)
    message(STATUS "HALVORO_STANDIN_PAGE: embedding the stand-in page, not the page")
    get_filename_component(standin ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/app/fixture-page ABSOLUTE)
    halvoro_embed_assets(${standin} ${out} EMBEDDED_ASSETS)
  else()
    set(ui ${HALVORO_REPO_DIR}/ui)
    if(NOT EXISTS ${ui}/node_modules/vite/package.json)
      message(FATAL_ERROR "The page cannot be built: ui/node_modules has no Vite. Install the "
                          "page's npm packages with `npm ci` in ui/ (scripts/setup does), then "
                          "configure again. Only a test build may embed the one-page stand-in "
                          "instead: -DHALVORO_STANDIN_PAGE=ON.")
    endif()
    get_filename_component(tree ${CMAKE_BINARY_DIR} NAME)
    set(HALVORO_PAGE_OUTPUT_DIR ${HALVORO_REPO_DIR}/dist/${tree}
        CACHE PATH "Where this tree builds its page")
    set(page_dir ${HALVORO_PAGE_OUTPUT_DIR})
    # What the bundle is made of; the page's tests are not (Tailwind leaves them out too).
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
    file(GLOB config CONFIGURE_DEPENDS ${ui}/*.js ${ui}/*.cjs ${ui}/*.mjs)
    list(APPEND sources ${config})
    list(FILTER sources EXCLUDE REGEX "\\.test\\.[jt]sx?$|/ui/src/test/")
    set(build_page ${ui}/scripts/build-page.mjs)
    add_custom_command(
      OUTPUT ${page_dir}/index.html
      COMMAND ${HALVORO_NODE} ${build_page} ${HALVORO_PAGE_SETTINGS} ${page_dir}
      DEPENDS ${sources} ${ui}/index.html ${ui}/package.json ${ui}/package-lock.json ${build_page}
              ${HALVORO_PAGE_SETTINGS}
      WORKING_DIRECTORY ${ui}
      COMMENT "Building the page (Vite) into ${page_dir}"
      VERBATIM)
    halvoro_embed_assets(${page_dir} ${out} EMBEDDED_ASSETS DEPENDS ${page_dir}/index.html)
  endif()
  add_custom_target(${target} DEPENDS ${out})
endfunction()
