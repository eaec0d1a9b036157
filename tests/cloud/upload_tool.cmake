# The upload tool test runs the zqbw host tool against the test cloud.
target_compile_definitions(cloud_upload_tool_test PRIVATE ZQBW_TOOL_FILE="$<TARGET_FILE:zqbw>")
add_dependencies(cloud_upload_tool_test zqbw)
