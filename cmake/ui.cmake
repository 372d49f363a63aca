# The page (ui/, Vite + Preact + TypeScript) built into ${PLUMET_UI_DIST}, then compressed and compiled
# into the object library plumet_ui_resources (a GResource registered when the program starts).
find_program(NPM npm REQUIRED)
pkg_get_variable(GLIB_COMPILE_RESOURCES gio-2.0 glib_compile_resources)

set(PLUMET_UI_DIR ${PLUMET_SOURCE_DIR}/ui)
set(PLUMET_UI_DIST ${CMAKE_BINARY_DIR}/ui/dist)
set(PLUMET_UI_PACKED ${CMAKE_BINARY_DIR}/ui/packed)
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${PLUMET_UI_DIR}/src/* ${PLUMET_UI_DIR}/public/*)
list(FILTER ui_sources EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND ui_sources ${PLUMET_UI_DIR}/index.html ${PLUMET_UI_DIR}/package.json ${PLUMET_UI_DIR}/vite.config.ts
     ${PLUMET_UI_DIR}/tsconfig.json ${PLUMET_SOURCE_DIR}/src/i18n/en.json ${PLUMET_SOURCE_DIR}/config/build-settings.json)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui/dist.stamp
  COMMAND ${NPM} run --silent build -- --outDir ${PLUMET_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui/dist.stamp
  WORKING_DIRECTORY ${PLUMET_UI_DIR}
  DEPENDS ${ui_sources}
  COMMENT "Building the page (vite)"
  VERBATIM)

set(ui_resources_c ${CMAKE_BINARY_DIR}/ui/ui_resources.c)
add_custom_command(
  OUTPUT ${ui_resources_c}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PLUMET_UI_PACKED}
  COMMAND plumet_pack_assets ${PLUMET_UI_DIST} ${PLUMET_UI_PACKED} /com/corvane/plumet/ui
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${PLUMET_UI_PACKED} --generate-source --target=${ui_resources_c}
          ${PLUMET_UI_PACKED}/ui.gresource.xml
  DEPENDS ${CMAKE_BINARY_DIR}/ui/dist.stamp plumet_pack_assets
  COMMENT "Compressing the page into the program's resources"
  VERBATIM)
add_library(plumet_ui_resources OBJECT ${ui_resources_c})
target_link_libraries(plumet_ui_resources PRIVATE PkgConfig::GIO)
