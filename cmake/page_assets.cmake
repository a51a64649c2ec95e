# The page assets: tools/pack_assets compresses every file of the front-end
# folder into a generated source of zelmapp_core, with the scripts' hashes,
# and refuses a page that holds inline code. Include this after zelmapp_core
# and the test targets are defined.
#
#   ZELMAPP_UI_DIR          the front-end folder (default: ui/); when it does
#                           not exist the program is built with an empty table
#   ZELMAPP_PAGES_TARGET    optional: a target that must run before packing,
#                           e.g. the TypeScript build that writes ui/dist/
#
# Targets: pack_assets (the tool), page_assets (the packed table).
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(ZELMAPP_UI_DIR "${CMAKE_SOURCE_DIR}/ui" CACHE PATH "The front-end folder whose files become the page assets")

add_executable(pack_assets tools/pack_assets.cpp)
target_include_directories(pack_assets PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tools")
target_link_libraries(pack_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM Threads::Threads)

# zelmapp_pack_assets(OUTPUT file.cpp FUNCTION ns::name [FOLDER dir] [SOURCE_MAPS yes|no] [DEPENDS target...])
# Packs FOLDER (none: an empty table) into OUTPUT, which defines FUNCTION;
# SOURCE_MAPS defaults to the build's ZELMAPP_SOURCE_MAPS.
# The glob re-runs on every build, so a file added before the first build is
# seen too; the tool's depfile catches changes to the files it read and to
# folders that gained or lost a file (such as ui/dist/ after a TypeScript build).
function(zelmapp_pack_assets)
  cmake_parse_arguments(PACK "" "OUTPUT;FUNCTION;FOLDER;SOURCE_MAPS" "DEPENDS" ${ARGN})
  if(NOT PACK_SOURCE_MAPS)
    set(PACK_SOURCE_MAPS ${ZELMAPP_SOURCE_MAPS})
  endif()
  set(folder_args "")
  set(folder_files "")
  if(PACK_FOLDER)
    file(GLOB_RECURSE folder_files CONFIGURE_DEPENDS "${PACK_FOLDER}/*")
    if(EXISTS "${PACK_FOLDER}")
      set(folder_args --ui "${PACK_FOLDER}")
    endif()
  endif()
  add_custom_command(OUTPUT "${PACK_OUTPUT}"
    COMMAND pack_assets --out "${PACK_OUTPUT}" ${folder_args} --function "${PACK_FUNCTION}" --depfile "${PACK_OUTPUT}.d"
      --source-maps ${PACK_SOURCE_MAPS}
    DEPENDS pack_assets ${folder_files} ${PACK_DEPENDS}
    DEPFILE "${PACK_OUTPUT}.d"
    COMMENT "Packing the page assets into ${PACK_OUTPUT}"
    VERBATIM)
endfunction()

# Source maps are served by debug builds only: a release build has no use
# for them, and they are its largest assets.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(ZELMAPP_SOURCE_MAPS yes)
else()
  set(ZELMAPP_SOURCE_MAPS no)
endif()

set(ZELMAPP_PAGE_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/page_assets_table.cpp")
set(page_assets_depends "")
if(DEFINED ZELMAPP_PAGES_TARGET AND NOT ZELMAPP_PAGES_TARGET STREQUAL "")
  list(APPEND page_assets_depends ${ZELMAPP_PAGES_TARGET})
endif()
if(EXISTS "${ZELMAPP_UI_DIR}")
  message(STATUS "Page assets: ${ZELMAPP_UI_DIR}")
else()
  message(STATUS "Page assets: no front-end folder at ${ZELMAPP_UI_DIR}; the program gets an empty table")
endif()
zelmapp_pack_assets(OUTPUT "${ZELMAPP_PAGE_ASSETS_CPP}" FUNCTION zelmapp::embedded_asset_table
  FOLDER "${ZELMAPP_UI_DIR}" DEPENDS ${page_assets_depends})
add_custom_target(page_assets DEPENDS "${ZELMAPP_PAGE_ASSETS_CPP}")
target_sources(zelmapp_core PRIVATE "${ZELMAPP_PAGE_ASSETS_CPP}")
# One owner of the packing step, so no generator runs it twice at once.
add_dependencies(zelmapp_core page_assets)
target_link_libraries(zelmapp_core PUBLIC PkgConfig::BROTLI)

# The context tests serve a small site packed by the same tool, and run the
# tool themselves on pages it must refuse.
if(TARGET test_context)
  set(context_fixture_cpp "${CMAKE_BINARY_DIR}/generated/context_fixture_assets.cpp")
  zelmapp_pack_assets(OUTPUT "${context_fixture_cpp}" FUNCTION zelmapp::testing::fixture_asset_table
    FOLDER "${CMAKE_SOURCE_DIR}/tests/context/fixtures/site" SOURCE_MAPS yes)
  target_sources(test_context PRIVATE "${context_fixture_cpp}")
  add_dependencies(test_context pack_assets)
  target_compile_definitions(test_context PRIVATE
    ZELMAPP_PACK_ASSETS="$<TARGET_FILE:pack_assets>"
    ZELMAPP_CONTEXT_FIXTURES="${CMAKE_SOURCE_DIR}/tests/context/fixtures")
endif()

# Serving the largest page asset: the program's own front end when the build
# has one, and a synthetic front end of the same size class beside it.
if(ZELMAPP_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(make_bench_pages tools/make_bench_pages.cpp)
  set(bench_pages_dir "${CMAKE_BINARY_DIR}/generated/bench_pages")
  add_custom_command(OUTPUT "${bench_pages_dir}/index.html"
    COMMAND make_bench_pages "${bench_pages_dir}"
    DEPENDS make_bench_pages
    COMMENT "Writing the synthetic front end for the page-serving benchmark"
    VERBATIM)
  set(bench_assets_cpp "${CMAKE_BINARY_DIR}/generated/bench_page_assets.cpp")
  add_custom_command(OUTPUT "${bench_assets_cpp}"
    COMMAND pack_assets --out "${bench_assets_cpp}" --ui "${bench_pages_dir}"
      --function zelmapp::bench::synthetic_asset_table
    DEPENDS pack_assets "${bench_pages_dir}/index.html"
    COMMENT "Packing the synthetic front end"
    VERBATIM)
  add_executable(page_serving bench/page_serving.cpp "${bench_assets_cpp}")
  target_link_libraries(page_serving PRIVATE zelmapp_core benchmark::benchmark benchmark::benchmark_main)
endif()
