# Every outside library, found once and exposed as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
# SQLCipher is bound at run time with dlopen; only its header is used at build time.
pkg_check_modules(SQLCIPHER REQUIRED sqlcipher)

if(NOT ZQBW_FUZZ)
  find_package(GTest REQUIRED)
  if(ZQBW_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()

set(ZQBW_THIRD_PARTY
  Threads::Threads OpenSSL::Crypto ZLIB::ZLIB
  PkgConfig::CURL PkgConfig::LIBZIP PkgConfig::JSONCPP PkgConfig::TINYXML
  ${CMAKE_DL_LIBS})
