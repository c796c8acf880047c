# kvr_add_version_resource(TARGET FILE_VERSION a.b.c.d PRODUCT_VERSION a.b.c.d
#                          [STRING_TABLE 042204E3] [STRINGS NAME=VALUE...])
#
# Gives a program the version structure (VS_VERSIONINFO, Microsoft's layout) that our
# version reader finds in an ELF section named ".kvrver": the structure is made by
# kvr_mkversioninfo at build time and added to the linked file by objcopy. The section is
# not loaded into memory; the program reads it from its own file.
function(kvr_add_version_resource target)
  cmake_parse_arguments(ARG "" "FILE_VERSION;PRODUCT_VERSION" "STRINGS" ${ARGN})
  if(NOT ARG_FILE_VERSION OR NOT ARG_PRODUCT_VERSION)
    message(FATAL_ERROR "kvr_add_version_resource(${target}): FILE_VERSION and PRODUCT_VERSION are required")
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "kvr_add_version_resource(${target}): objcopy was not found")
  endif()
  set(blob "${CMAKE_CURRENT_BINARY_DIR}/${target}.kvrver")
  add_custom_command(
    OUTPUT "${blob}"
    COMMAND kvr_mkversioninfo "${blob}" ${ARG_FILE_VERSION} ${ARG_PRODUCT_VERSION} ${ARG_STRINGS}
    DEPENDS kvr_mkversioninfo
    COMMENT "Version structure of ${target}"
    VERBATIM)
  add_custom_target(${target}_kvrver DEPENDS "${blob}")
  add_dependencies(${target} ${target}_kvrver)
  # A changed structure relinks the program, which runs the step below again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${blob}")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --remove-section=.kvrver "--add-section=.kvrver=${blob}"
            --set-section-flags=.kvrver=readonly "$<TARGET_FILE:${target}>"
    COMMENT "Adding .kvrver to ${target}"
    VERBATIM)
endfunction()
