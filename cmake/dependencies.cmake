# Every dependency comes from Debian's packages (scripts/packages.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(CLI11 REQUIRED)
find_package(embree 3 REQUIRED)
find_package(msgpack-cxx QUIET)
find_package(benchmark QUIET)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET polyclipping)
pkg_check_modules(LIB3MF REQUIRED IMPORTED_TARGET lib3MF)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(AVAHI IMPORTED_TARGET avahi-client)

# Hollowing's distance field and mesher. Debian ships OpenVDB's find module, not a config file.
foreach(prefix IN LISTS CMAKE_SYSTEM_PREFIX_PATH)
  list(APPEND CMAKE_MODULE_PATH "${prefix}/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/OpenVDB"
                                "${prefix}/lib/cmake/OpenVDB")
endforeach()
find_package(OpenVDB REQUIRED)
# Drain holes: the corefinement of a wall patch with the hole's cylinder.
find_package(CGAL REQUIRED)
