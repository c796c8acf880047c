# Helpers that keep every module's CMakeLists.txt down to one call.

set(KVR_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports std::string assignments as overlapping copies at -O2 (GCC bug 105329).
  list(APPEND KVR_WARNINGS -Wno-restrict)
endif()
if(KVR_WERROR)
  list(APPEND KVR_WARNINGS -Werror)
endif()

if(KVR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KVR_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)  # coverage for libFuzzer in every library
endif()

include("${CMAKE_CURRENT_LIST_DIR}/Layering.cmake")

# kvr_module(NAME [LIBS lib...] [EXCLUDE file...]): a static library kvr_NAME from every
# source file of the calling folder but the excluded ones, with src/ on the include path.
# Of the project's own libraries it may declare only those of the layers below its own.
function(kvr_module name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  if(NOT name IN_LIST KVR_LAYERS)
    message(FATAL_ERROR "kvr_module(${name}): ${name} is not a layer of cmake/Layering.cmake")
  endif()
  foreach(lib IN LISTS ARG_LIBS)
    if(lib MATCHES "^kvr_(.+)$")
      if(NOT CMAKE_MATCH_1 IN_LIST KVR_MAY_USE_${name})
        message(FATAL_ERROR "kvr_module(${name}): the ${name} layer may not use ${lib} "
                            "(it may use: ${KVR_MAY_USE_${name}}; see cmake/Layering.cmake)")
      endif()
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  add_library(kvr_${name} STATIC ${sources})
  target_include_directories(kvr_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(kvr_${name} PRIVATE ${KVR_WARNINGS})
  target_link_libraries(kvr_${name} PUBLIC ${ARG_LIBS})
endfunction()

# kvr_test(NAME [LIBS lib...]): one GoogleTest program test_NAME from every source file of
# the calling folder, registered with CTest test by test.
function(kvr_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(test_${name} ${sources})
  target_compile_options(test_${name} PRIVATE ${KVR_WARNINGS})
  target_include_directories(test_${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${name} PRIVATE
    KVR_TESTDATA_DIR="${KVR_SHARED_DIR}/testdata"
    KVR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
endfunction()

# kvr_subdirectories(): add every child folder that has a CMakeLists.txt, so that modules
# can be added without touching their parent.
macro(kvr_subdirectories)
  file(GLOB _children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY "${_child}" AND EXISTS "${_child}/CMakeLists.txt")
      add_subdirectory("${_child}")
    endif()
  endforeach()
endmacro()
