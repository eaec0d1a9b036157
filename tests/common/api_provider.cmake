# Fake file-API providers: one that fills the full table and counts its calls, and one that reports
# a short table. They are built under other names than the provider's, so that no test program or
# module finds them by accident; tests copy them to the provider's name where they need to.
foreach(variant IN ITEMS full short)
  add_library(fake_zqapi_${variant} SHARED ${CMAKE_CURRENT_LIST_DIR}/fixtures/fake_api_provider.cpp)
  target_include_directories(fake_zqapi_${variant} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
  set_target_properties(fake_zqapi_${variant} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
endforeach()
target_compile_definitions(fake_zqapi_full PRIVATE FAKE_PROVIDER_TABLE_ENTRIES=90)
target_compile_definitions(fake_zqapi_short PRIVATE FAKE_PROVIDER_TABLE_ENTRIES=40)

target_compile_definitions(common_api_provider_test PRIVATE
  FAKE_PROVIDER_FULL="$<TARGET_FILE:fake_zqapi_full>"
  FAKE_PROVIDER_SHORT="$<TARGET_FILE:fake_zqapi_short>")
add_dependencies(common_api_provider_test fake_zqapi_full fake_zqapi_short)
