# Every library comes from Debian's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(tl-expected REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(ZLIB REQUIRED)

if(VANTRIO_TESTS)
  find_package(GTest REQUIRED)
  # The tests' loopback HTTPS servers make their certificates with OpenSSL.
  find_package(OpenSSL REQUIRED)
  include(GoogleTest)
endif()
if(VANTRIO_BENCH)
  find_package(benchmark REQUIRED)
endif()
# libzip's own CMake package wants the zip command-line tools installed; pkg-config does not.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
# The REGEX worksheet functions match with PCRE2 (8-bit code units, UTF).
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET GLOBAL libpcre2-8)
# JSON of checkpoints and records (header-only; kept out of widely included headers).
find_package(nlohmann_json 3.10 REQUIRED)
# The report and data workbooks (and the benchmarks' workbooks) are written with libxlsxwriter.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET GLOBAL xlsxwriter)
# HTTPS of the update checks and the telemetry post; minisign signatures of updates.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
