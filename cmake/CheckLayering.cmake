# cmake -DKVR_SOURCE_DIR=<checkout> -P cmake/CheckLayering.cmake
# Fails, naming every offence, when a file under src/ includes a header of a layer that its
# own layer may not use (see cmake/Layering.cmake). Only project headers are looked at:
# quoted includes whose first path part is a layer's folder.
cmake_minimum_required(VERSION 3.22)
if(NOT KVR_SOURCE_DIR)
  message(FATAL_ERROR "KVR_SOURCE_DIR is not set")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/Layering.cmake")

file(GLOB_RECURSE files RELATIVE "${KVR_SOURCE_DIR}/src"
     "${KVR_SOURCE_DIR}/src/*.h" "${KVR_SOURCE_DIR}/src/*.hpp" "${KVR_SOURCE_DIR}/src/*.cpp"
     "${KVR_SOURCE_DIR}/src/*.cc" "${KVR_SOURCE_DIR}/src/*.c")
set(offences "")
set(checked 0)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" own "${file}")
  if(NOT own IN_LIST KVR_LAYERS)
    string(APPEND offences "\n  src/${file}: the folder ${own} is not a layer of cmake/Layering.cmake")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${KVR_SOURCE_DIR}/src/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"(([^/\"]+)/[^\"]*)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    set(layer "${CMAKE_MATCH_2}")
    if(NOT layer IN_LIST KVR_LAYERS)
      continue()  # not a project header (a path of a third-party library)
    endif()
    if(layer STREQUAL own OR layer IN_LIST KVR_MAY_USE_${own})
      continue()
    endif()
    string(APPEND offences "\n  src/${file}: includes \"${header}\", but the ${own} layer "
                           "may not use ${layer} (it may use: ${KVR_MAY_USE_${own}})")
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "Includes against the layering:${offences}")
endif()
message(STATUS "Layering kept by all ${checked} files under src/")
