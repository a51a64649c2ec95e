# The program as a Linux desktop installs it: `cmake --install` lays out
#   bin/zelmapp
#   lib/zelmapp/whisper/       the speech libraries (whisper.cpp and ggml)
#   lib/zelmapp/sherpa-onnx/   the live-caption library and its runtime
#   lib/zelmapp/web-extensions/ the pages' web process extension
#   share/applications/in.qerv.zelmapp.desktop
#   share/icons/hicolor/<n>x<n>/apps/in.qerv.zelmapp.png
#   share/metainfo/in.qerv.zelmapp.metainfo.xml
#   share/doc/zelmapp/copyright
# and `cpack -G DEB` packs the same tree. The program finds its libraries and
# icons from its own folder (src/base/install_layout.h), so the two relative
# folders here and there must agree.
if(NOT ZELMAPP_LINUX_DESKTOP)
  return()
endif()

set(ZELMAPP_APP_ID in.qerv.zelmapp)
set(ZELMAPP_LIBRARY_DIR lib/zelmapp)

# The icon theme's sizes from the one picture of the pages; written into the
# build folder, where a program run from the build finds them too.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(make_icons tools/make_icons.cpp)
target_link_libraries(make_icons PRIVATE PkgConfig::GDK_PIXBUF)
set(ZELMAPP_ICON_PICTURE "${CMAKE_SOURCE_DIR}/ui/images/icon.png")
set(ZELMAPP_ICON_SIZES 16 24 32 48 64 128)
set(ZELMAPP_BUILD_ICONS "${CMAKE_BINARY_DIR}/icons")
set(icon_files)
foreach(size ${ZELMAPP_ICON_SIZES})
  list(APPEND icon_files "${ZELMAPP_BUILD_ICONS}/hicolor/${size}x${size}/apps/${ZELMAPP_APP_ID}.png")
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND make_icons "${ZELMAPP_ICON_PICTURE}" "${ZELMAPP_BUILD_ICONS}" ${ZELMAPP_APP_ID} ${ZELMAPP_ICON_SIZES}
  DEPENDS make_icons "${ZELMAPP_ICON_PICTURE}"
  COMMENT "Writing the icon theme's sizes of ${ZELMAPP_APP_ID}")
add_custom_target(app_icons ALL DEPENDS ${icon_files})
target_compile_definitions(zelmapp_platform_linux PRIVATE
  ZELMAPP_BUILD_ICONS_DIR="${ZELMAPP_BUILD_ICONS}" ZELMAPP_ICON_NAME="${ZELMAPP_APP_ID}")

string(TIMESTAMP ZELMAPP_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${CMAKE_SOURCE_DIR}/data/linux/${ZELMAPP_APP_ID}.metainfo.xml.in"
  "${CMAKE_BINARY_DIR}/generated/${ZELMAPP_APP_ID}.metainfo.xml" @ONLY)

install(TARGETS zelmapp RUNTIME DESTINATION bin)
file(GLOB ZELMAPP_WHISPER_LIBRARIES "${ZELMAPP_WHISPER_BINS}/*.so")
install(FILES ${ZELMAPP_WHISPER_LIBRARIES} DESTINATION ${ZELMAPP_LIBRARY_DIR}/whisper)
install(FILES "${ZELMAPP_SHERPA_DIR}/libonnxruntime.so" "${ZELMAPP_SHERPA_DIR}/libsherpa-onnx-c-api.so"
  DESTINATION ${ZELMAPP_LIBRARY_DIR}/sherpa-onnx)
install(TARGETS zelmapp_page_events LIBRARY DESTINATION ${ZELMAPP_LIBRARY_DIR}/web-extensions)
install(DIRECTORY "${ZELMAPP_BUILD_ICONS}/hicolor" DESTINATION share/icons)
install(FILES "${CMAKE_SOURCE_DIR}/data/linux/${ZELMAPP_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${CMAKE_BINARY_DIR}/generated/${ZELMAPP_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${CMAKE_SOURCE_DIR}/data/linux/copyright" DESTINATION share/doc/zelmapp)
install(FILES "${CMAKE_BINARY_DIR}/generated/changelog.gz" DESTINATION share/doc/zelmapp)
# The prebuilt libraries come with their symbol tables; the package carries
# them stripped, as it does the program.
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE libraries "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/zelmapp/*.so")
    foreach(library ${libraries})
      execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note "${library}")
    endforeach()
  endif()
]])

# The Debian package's change log: one entry for this version.
string(TIMESTAMP ZELMAPP_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${CMAKE_BINARY_DIR}/generated/changelog"
  "zelmapp (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * ZelmApp ${PROJECT_VERSION}.\n\n"
  " -- ZelmApp <support@zelmapp.qerv.in>  ${ZELMAPP_CHANGELOG_DATE}\n")
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/generated/changelog.gz"
  COMMAND gzip -n -9 -c "${CMAKE_BINARY_DIR}/generated/changelog" > "${CMAKE_BINARY_DIR}/generated/changelog.gz"
  DEPENDS "${CMAKE_BINARY_DIR}/generated/changelog" VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/generated/changelog.gz")

# ---- the Debian package: cpack -G DEB in the build folder ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelmapp)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_CONTACT "ZelmApp <support@zelmapp.qerv.in>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZelmApp <support@zelmapp.qerv.in>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline voice typing into any program")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "ZelmApp turns speech into text on this computer and types it where the\n"
  "cursor is. A shortcut starts and stops a dictation; a small bar shows that\n"
  "it is listening. Speech recognition runs locally; nothing is sent away.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zelmapp.qerv.in")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the program and its speech libraries link, as Debian names
# them; the speech libraries themselves are in the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program reaches at run time without linking it: the AT-SPI bus for
# the focus check, and the icon theme its icons go into.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core, hicolor-icon-theme")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The install run on a private desktop and the package's checks.
if(ZELMAPP_TESTS)
  add_test(NAME install_run
    COMMAND "${ZELMAPP_PRIVATE_SESSION}" bash "${CMAKE_SOURCE_DIR}/tests/app/install/install_run.sh" "${CMAKE_BINARY_DIR}" $<TARGET_FILE:press_chord>
      $<TARGET_FILE:make_test_model> "${CMAKE_SOURCE_DIR}/tests/audio/fixtures/vad_mix_16k.wav"
      $<TARGET_FILE:test_dictation_workers_linux>)
  set_tests_properties(install_run PROPERTIES LABELS "app;install;desktop" TIMEOUT 240)
  if(ZELMAPP_NODE)
    add_test(NAME install_linux_words COMMAND "${ZELMAPP_PRIVATE_SESSION}" "${ZELMAPP_NODE}" --test
      "${CMAKE_SOURCE_DIR}/tests/pages/features/settings/linux-words.test.mjs" WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
    set_tests_properties(install_linux_words PROPERTIES LABELS "install;pages" TIMEOUT 120)
  endif()
  add_test(NAME install_package COMMAND "${ZELMAPP_PRIVATE_SESSION}" bash "${CMAKE_SOURCE_DIR}/tests/app/install/package.sh" "${CMAKE_BINARY_DIR}")
  set_tests_properties(install_package PROPERTIES LABELS "app;install" TIMEOUT 600)
endif()
