# Signature fixtures: a fresh test CA, signed PE32 images and catalogs, made at build time by
# signature_fixtures.sh (openssl, osslsigncode, mingw) and the catalog maker.
add_executable(signature_catalog_maker ${CMAKE_CURRENT_LIST_DIR}/signature_catalog_maker.cpp)
target_link_libraries(signature_catalog_maker PRIVATE zqbw_internal)

set(ZQBW_SIGNATURE_FIXTURES ${CMAKE_BINARY_DIR}/fixtures/signature)
add_custom_command(
  OUTPUT ${ZQBW_SIGNATURE_FIXTURES}/stamp
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
    ${CMAKE_CURRENT_LIST_DIR}/signature_fixtures.sh ${ZQBW_SIGNATURE_FIXTURES} $<TARGET_FILE:signature_catalog_maker>
  COMMAND ${CMAKE_COMMAND} -E touch ${ZQBW_SIGNATURE_FIXTURES}/stamp
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/signature_fixtures.sh signature_catalog_maker
  COMMENT "Making signature fixtures"
  VERBATIM)
add_custom_target(signature_fixtures DEPENDS ${ZQBW_SIGNATURE_FIXTURES}/stamp)
foreach(test fileinfo_signature_test fileinfo_file_info_paths_test)
  add_dependencies(${test} signature_fixtures)
  target_compile_definitions(${test} PRIVATE SIGNATURE_FIXTURE_DIR="${ZQBW_SIGNATURE_FIXTURES}")
endforeach()
target_compile_definitions(fileinfo_signature_test PRIVATE ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
add_dependencies(fileinfo_signature_test zqbw)
