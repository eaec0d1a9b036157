# The scan test runs the zqbw host tool.
target_compile_definitions(cloud_scan_tool_test PRIVATE ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
add_dependencies(cloud_scan_tool_test zqbw)
