# Real PE32 images made at build time by the mingw-w64 i686 toolchain: one without and two with a
# version resource. The PE tests find them through ZQBW_PE_FIXTURE_DIR.
find_program(ZQBW_MINGW_GCC i686-w64-mingw32-gcc)
find_program(ZQBW_MINGW_WINDRES i686-w64-mingw32-windres)
if(ZQBW_MINGW_GCC AND ZQBW_MINGW_WINDRES)
  set(pe_fixture_src ${CMAKE_CURRENT_LIST_DIR}/pe_fixtures)
  set(pe_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/pe_fixtures)
  file(MAKE_DIRECTORY ${pe_fixture_dir})
  set(pe_fixture_outputs ${pe_fixture_dir}/plain.exe)
  add_custom_command(OUTPUT ${pe_fixture_dir}/plain.exe
    COMMAND ${ZQBW_MINGW_GCC} -O1 -s -o ${pe_fixture_dir}/plain.exe ${pe_fixture_src}/program.c
    DEPENDS ${pe_fixture_src}/program.c VERBATIM)
  foreach(name versioned mistranslated)
    add_custom_command(OUTPUT ${pe_fixture_dir}/${name}.exe
      COMMAND ${ZQBW_MINGW_WINDRES} -O coff -i ${pe_fixture_src}/${name}.rc -o ${pe_fixture_dir}/${name}.res.o
      COMMAND ${ZQBW_MINGW_GCC} -O1 -s -o ${pe_fixture_dir}/${name}.exe ${pe_fixture_src}/program.c
              ${pe_fixture_dir}/${name}.res.o
      DEPENDS ${pe_fixture_src}/program.c ${pe_fixture_src}/${name}.rc VERBATIM)
    list(APPEND pe_fixture_outputs ${pe_fixture_dir}/${name}.exe)
  endforeach()
  add_custom_target(pe_fixtures DEPENDS ${pe_fixture_outputs})
  foreach(test fileinfo_pe_feature_test fileinfo_pe_version_test fileinfo_file_info_paths_test)
    if(TARGET ${test})
      add_dependencies(${test} pe_fixtures)
      target_compile_definitions(${test} PRIVATE ZQBW_PE_FIXTURE_DIR="${pe_fixture_dir}")
    endif()
  endforeach()
else()
  message(WARNING "i686-w64-mingw32-gcc or windres missing: the PE tests run without real images")
endif()
