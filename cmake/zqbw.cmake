# zqbw_area(NAME [DEPENDS targets...]): one static library from every .cpp of the calling folder.
# Areas do not link each other: zqbw_internal and the module link them all in one group, so an
# area may call any other. DEPENDS names outside libraries beyond the common set.
function(zqbw_area name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # headers only so far
  endif()
  add_library(zqbw_${name} STATIC ${sources})
  target_include_directories(zqbw_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(zqbw_${name} PUBLIC SQLITE_HAS_CODEC)
  target_include_directories(zqbw_${name} SYSTEM PUBLIC ${SQLCIPHER_INCLUDE_DIRS})
  target_link_libraries(zqbw_${name} PUBLIC ${ARG_DEPENDS} ${ZQBW_THIRD_PARTY})
  set_property(GLOBAL APPEND PROPERTY ZQBW_AREA_TARGETS zqbw_${name})
endfunction()

# zqbw_internal: every area library in one link group, so areas may call each other freely.
function(zqbw_internal_target)
  get_property(targets GLOBAL PROPERTY ZQBW_AREA_TARGETS)
  list(JOIN targets "," joined)
  add_library(zqbw_internal INTERFACE)
  target_link_libraries(zqbw_internal INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
  set(ZQBW_INTERNAL_LIBS ${targets} PARENT_SCOPE)
endfunction()

# Environment of every test: no packet leaves loopback, and no test writes below /var/lib.
function(zqbw_test_environment test_name out_var)
  set(${out_var}
    "ZQBW_LOOPBACK_ONLY=1"
    "ZQBW_COMMON_APPDATA=${CMAKE_BINARY_DIR}/test-appdata/${test_name}"
    "ZQBW_MODULE_DIR=${CMAKE_BINARY_DIR}/test-module/${test_name}"
    PARENT_SCOPE)
endfunction()

# zqbw_gtest(NAME SOURCES...): one GoogleTest program, its cases registered with CTest.
function(zqbw_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zqbw_testsupport zqbw_internal GTest::gtest GTest::gmock GTest::gtest_main)
  zqbw_test_environment(${name} env)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-appdata/${name} ${CMAKE_BINARY_DIR}/test-module/${name})
  # The environment goes in through a launcher: a list-valued ENVIRONMENT property does not survive
  # test discovery.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${env})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# zqbw_module(TARGET): links every area library whole into a shared module that exports only the
# flat functions. The module stays mapped once loaded (-z nodelete): its process-wide tables and
# any worker thread must never find their code unmapped by a host's dlclose.
function(zqbw_module target)
  list(JOIN ZQBW_INTERNAL_LIBS "," joined)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${joined}>")
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/src/module/exports.map" -Wl,--no-undefined -Wl,-z,nodelete)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/module/exports.map)
endfunction()
