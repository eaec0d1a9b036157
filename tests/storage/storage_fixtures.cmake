# A library named like the keyed SQLite library that lacks most entry points; tests copy it beside
# the module where they need it.
add_library(incomplete_sqlite SHARED ${CMAKE_CURRENT_LIST_DIR}/fixtures/incomplete_sqlite.c)
set_target_properties(incomplete_sqlite PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
if(TARGET storage_sqlite_binding_test)
  target_compile_definitions(storage_sqlite_binding_test PRIVATE INCOMPLETE_SQLITE="$<TARGET_FILE:incomplete_sqlite>")
  add_dependencies(storage_sqlite_binding_test incomplete_sqlite)
endif()
# The db tool test runs the zqbw host tool.
if(TARGET storage_db_tool_test)
  target_compile_definitions(storage_db_tool_test PRIVATE ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
  add_dependencies(storage_db_tool_test zqbw)
endif()
