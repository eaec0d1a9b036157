# The tool test runs the zqbw host tool, which loads the built module.
target_compile_definitions(net_http_tool_test PRIVATE ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
add_dependencies(net_http_tool_test zqbw)
