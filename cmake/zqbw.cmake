# zqbw_area(NAME [USES areas...] [DEPENDS libs...]): one static library from every .cpp of the
# calling folder. An area sees only include/zqbw/, itself and the areas it USES (with what those
# use in turn), through an include root of its own, and links only their libraries: an include of
# a higher floor fails to compile, and a call into one fails the area's link check (a shared object
# of the area alone, linked with --no-undefined). An area may use only areas already defined, so
# the order of ZQBW_AREAS is the order of the floors. DEPENDS names outside libraries beyond the
# common set.
function(zqbw_area name)
  cmake_parse_arguments(ARG "" "" "USES;DEPENDS" ${ARGN})
  set(visible ${name})
  set(used_targets "")
  foreach(used IN LISTS ARG_USES)
    get_property(defined GLOBAL PROPERTY ZQBW_AREA_VISIBLE_${used} SET)
    if(NOT defined)
      message(FATAL_ERROR "area ${name} may not use ${used}: it is not on a floor below ${name}")
    endif()
    get_property(used_visible GLOBAL PROPERTY ZQBW_AREA_VISIBLE_${used})
    list(APPEND visible ${used_visible})
    list(APPEND used_targets zqbw_${used})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY ZQBW_AREA_VISIBLE_${name} ${visible})

  set(root ${CMAKE_BINARY_DIR}/floors/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(area IN LISTS visible)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${area} ${root}/${area} SYMBOLIC)
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    add_library(zqbw_${name} INTERFACE)  # headers only so far
    target_include_directories(zqbw_${name} INTERFACE ${root} ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(zqbw_${name} INTERFACE ${used_targets})
    set_property(GLOBAL APPEND PROPERTY ZQBW_AREA_TARGETS zqbw_${name})
    return()
  endif()
  add_library(zqbw_${name} STATIC ${sources})
  target_include_directories(zqbw_${name} PUBLIC ${root} ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(zqbw_${name} PUBLIC SQLITE_HAS_CODEC)
  target_include_directories(zqbw_${name} SYSTEM PUBLIC ${SQLCIPHER_INCLUDE_DIRS})
  target_link_libraries(zqbw_${name} PUBLIC ${used_targets} ${ARG_DEPENDS} ${ZQBW_THIRD_PARTY})
  set_property(GLOBAL APPEND PROPERTY ZQBW_AREA_TARGETS zqbw_${name})

  if(ZQBW_FUZZ)
    return()  # clang links no sanitizer runtime into a shared object, so --no-undefined cannot hold
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/floor_check.cpp "// The ${name} area, linked alone.\n")
  add_library(zqbw_${name}_floor_check SHARED ${CMAKE_CURRENT_BINARY_DIR}/floor_check.cpp)
  target_link_libraries(zqbw_${name}_floor_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zqbw_${name}>")
  target_link_options(zqbw_${name}_floor_check PRIVATE -Wl,--no-undefined)
endfunction()

# zqbw_internal: the whole engine for the programs that link it (tests, fuzz targets, benchmarks,
# the tool): the top floor linked whole, so its registrations and factory tables are kept, and
# every area below it through the top floor's own links.
function(zqbw_internal_target)
  add_library(zqbw_internal INTERFACE)
  target_link_libraries(zqbw_internal INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zqbw_host>")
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

# zqbw_module(TARGET): the engine linked into a shared module that exports only the flat
# functions. The module stays mapped once loaded (-z nodelete): its process-wide tables and any
# worker thread must never find their code unmapped by a host's dlclose.
function(zqbw_module target)
  target_link_libraries(${target} PRIVATE zqbw_internal)
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/src/module/exports.map" -Wl,--no-undefined -Wl,-z,nodelete)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/module/exports.map)
endfunction()
