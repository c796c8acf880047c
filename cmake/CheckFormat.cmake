# cmake -DKVR_SOURCE_DIR=<checkout> -DCLANG_FORMAT=<program> [-DKVR_FIX=ON] -P cmake/CheckFormat.cmake
# Fails, naming every file that differs from what .clang-format makes of it, over the C++
# sources of the tree (src, tools, tests, bench, demo). With KVR_FIX the files are
# formatted in place instead.
cmake_minimum_required(VERSION 3.22)
if(NOT KVR_SOURCE_DIR)
  message(FATAL_ERROR "KVR_SOURCE_DIR is not set")
endif()
if(NOT CLANG_FORMAT)
  find_program(CLANG_FORMAT clang-format)
endif()
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format is not installed (./dev deps installs it)")
endif()

set(patterns "")
foreach(dir src tools tests bench demo)
  foreach(ext h hpp cpp cc c)
    list(APPEND patterns "${KVR_SOURCE_DIR}/${dir}/*.${ext}")
  endforeach()
endforeach()
file(GLOB_RECURSE files RELATIVE "${KVR_SOURCE_DIR}" ${patterns})
list(SORT files)

set(offences "")
set(checked 0)
foreach(file IN LISTS files)
  math(EXPR checked "${checked} + 1")
  if(KVR_FIX)
    execute_process(COMMAND "${CLANG_FORMAT}" -i --style=file "${file}"
                    WORKING_DIRECTORY "${KVR_SOURCE_DIR}" RESULT_VARIABLE rc)
  else()
    execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror --style=file "${file}"
                    WORKING_DIRECTORY "${KVR_SOURCE_DIR}" RESULT_VARIABLE rc
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT rc EQUAL 0)
    string(APPEND offences "\n  ${file}")
  endif()
endforeach()

if(offences)
  if(KVR_FIX)
    message(FATAL_ERROR "clang-format failed on:${offences}")
  endif()
  message(FATAL_ERROR "Not formatted as .clang-format says (./dev lint --fix formats them):${offences}")
endif()
message(STATUS "${checked} files follow .clang-format")
