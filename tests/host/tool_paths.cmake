# The tool's path handling is tested by running the tool itself.
target_compile_definitions(host_tool_paths_test PRIVATE ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
add_dependencies(host_tool_paths_test zqbw)
