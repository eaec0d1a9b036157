# A second module built like libzqbwdet2.so (every area library linked whole, the same exports)
# plus a translation unit that registers fixture classes, so the test host can drive the exported
# functions over classes whose behaviour it knows.
add_library(zqbw_fixture_module SHARED ${CMAKE_CURRENT_SOURCE_DIR}/host/fixture_classes.cpp)
zqbw_module(zqbw_fixture_module)
target_include_directories(zqbw_fixture_module PRIVATE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(zqbw_fixture_module PROPERTIES OUTPUT_NAME zqbwfixture)

target_compile_definitions(host_exports_test PRIVATE
  ZQBW_FIXTURE_MODULE_FILE="$<TARGET_FILE:zqbw_fixture_module>"
  ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
add_dependencies(host_exports_test zqbw_fixture_module zqbw)
