# The tool test runs the zqbw host tool.
target_compile_definitions(config_config_tool_test PRIVATE ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
add_dependencies(config_config_tool_test zqbw)
