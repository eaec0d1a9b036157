# The fsg tool test runs the zqbw host tool.
target_compile_definitions(signs_fsg_tool_test PRIVATE ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
add_dependencies(signs_fsg_tool_test zqbw)
