# plumet_build_settings(TARGET FILE STATIC|OBJECT): TARGET holds the build settings read from FILE (a JSON file
# of config/), checked here: every key present, none empty but the update key, no quote or backslash.
# The shipped settings are a static library that plumet_core links; a variant of the program puts the objects
# of its own settings into its executable, which then never pulls the shipped ones out of their archive.
function(plumet_build_settings target file kind)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} json)
  file(RELATIVE_PATH PLUMET_BS_FILE ${PLUMET_SOURCE_DIR} ${file})
  foreach(key issuerUrl apiUrl updateHost updatePubkey helpSite supportSite supportEmail supportPhone optOutAddress
      helloassoApiUrl weezeventApiUrl axonautApiUrl)
    string(JSON value ERROR_VARIABLE err GET "${json}" ${key})
    # The update key may be left empty: a build without the maker's key then has no automatic updates.
    if(err OR (value STREQUAL "" AND NOT key STREQUAL "updatePubkey") OR value MATCHES "[\"\\\\]")
      message(FATAL_ERROR "${PLUMET_BS_FILE}: ${key} is missing, empty or holds a quote or backslash")
    endif()
    set(PLUMET_BS_${key} "${value}")
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/build_settings/${target}.cpp)
  configure_file(${PLUMET_SOURCE_DIR}/src/common/build_settings.cpp.in ${source} @ONLY)
  add_library(${target} ${kind} ${source})
  target_include_directories(${target} PRIVATE ${PLUMET_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE plumet_warnings plumet_sanitize)
endfunction()

# Build trees made before the settings had a source of their own hold a generated header of the same name.
file(REMOVE ${CMAKE_BINARY_DIR}/src/generated/common/build_settings.h)
