# The query tool test runs the zqbw host tool against a test cloud it starts.
target_compile_definitions(cloud_query_tool_test PRIVATE ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
add_dependencies(cloud_query_tool_test zqbw)
