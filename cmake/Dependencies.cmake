# Every outside library comes from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread program_options filesystem iostreams chrono date_time)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(mongoc-1.0 1.23 REQUIRED)
find_package(bson-1.0 1.23 REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
pkg_check_modules(ACL REQUIRED IMPORTED_TARGET libacl)

find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
add_library(zu_ext_tinyxml INTERFACE)
target_include_directories(zu_ext_tinyxml SYSTEM INTERFACE ${TINYXML_INCLUDE_DIR})
target_compile_definitions(zu_ext_tinyxml INTERFACE TIXML_USE_STL)
target_link_libraries(zu_ext_tinyxml INTERFACE ${TINYXML_LIBRARY})

find_path(UTFCPP_INCLUDE_DIR utf8.h REQUIRED)

if(ZU_BUILD_TESTS OR ZU_BUILD_BENCH)
    # The test support library, which the benchmarks use too, is built on GoogleTest.
    find_package(GTest REQUIRED)
    # libtirpc owns XDR and SUN RPC on this machine: the tests and the benchmark check our codec
    # against it; the library never links it.
    pkg_check_modules(TIRPC REQUIRED IMPORTED_TARGET libtirpc)
endif()
if(ZU_BUILD_TESTS)
    # ICU answers for Unicode's case pairs in the tests of the case tables.
    pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
endif()

# Debian's own interpreter: the test oracles use its python3-bson and python3-pymongo.
set(ZU_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter with Debian's python3-bson and python3-pymongo")
