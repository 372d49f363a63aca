# The page (ui/, Vite + Preact + TypeScript) built with the addresses of one build-settings file, then
# compressed and compiled into an object library (a GResource registered when the program starts).
#   plumet_page(TARGET FOLDER SETTINGS_FILE): FOLDER, under the build tree, holds the built page (FOLDER/dist).
find_program(NPM npm REQUIRED)
pkg_get_variable(GLIB_COMPILE_RESOURCES gio-2.0 glib_compile_resources)

set(PLUMET_UI_DIR ${PLUMET_SOURCE_DIR}/ui)
file(GLOB_RECURSE plumet_ui_sources CONFIGURE_DEPENDS ${PLUMET_UI_DIR}/src/* ${PLUMET_UI_DIR}/public/*)
list(FILTER plumet_ui_sources EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND plumet_ui_sources ${PLUMET_UI_DIR}/index.html ${PLUMET_UI_DIR}/package.json ${PLUMET_UI_DIR}/vite.config.ts
     ${PLUMET_UI_DIR}/tsconfig.json ${PLUMET_SOURCE_DIR}/src/i18n/en.json)

function(plumet_page target folder settings)
  set(dist ${CMAKE_BINARY_DIR}/${folder}/dist)
  set(packed ${CMAKE_BINARY_DIR}/${folder}/packed)
  set(stamp ${CMAKE_BINARY_DIR}/${folder}/dist.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E env PLUMET_BUILD_SETTINGS=${settings}
            ${NPM} run --silent build -- --outDir ${dist} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${PLUMET_UI_DIR}
    DEPENDS ${plumet_ui_sources} ${settings}
    COMMENT "Building the page (vite, ${folder})"
    VERBATIM)

  set(resources_c ${CMAKE_BINARY_DIR}/${folder}/ui_resources.c)
  add_custom_command(
    OUTPUT ${resources_c}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${packed}
    COMMAND plumet_pack_assets ${dist} ${packed} /com/corvane/plumet/ui
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${packed} --generate-source --target=${resources_c}
            ${packed}/ui.gresource.xml
    DEPENDS ${stamp} plumet_pack_assets
    COMMENT "Compressing the page into the program's resources (${folder})"
    VERBATIM)
  add_library(${target} OBJECT ${resources_c})
  target_link_libraries(${target} PRIVATE PkgConfig::GIO)
endfunction()
