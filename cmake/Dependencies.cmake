# Every outside library the hub uses, found once. scripts/setup.sh installs them.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS url)
find_package(tomlplusplus REQUIRED)
find_package(date REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LIBSERIALPORT REQUIRED IMPORTED_TARGET libserialport)

if(KX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Every target is compiled with the definitions of all these outside libraries, whether it links
# them or not: a precompiled header is refused by a file compiled with other definitions, and this
# way one precompiled header per kind of target serves every target of that kind (KxTargets.cmake).
set(KX_UNIFORM_DEFINITION_TARGETS
  fmt::fmt spdlog::spdlog tomlplusplus::tomlplusplus date::date SQLite::SQLite3 SQLiteCpp Boost::url
  nlohmann_json::nlohmann_json GTest::gtest GTest::gmock benchmark::benchmark)
foreach(outside IN LISTS KX_UNIFORM_DEFINITION_TARGETS)
  if(TARGET ${outside})
    get_target_property(definitions ${outside} INTERFACE_COMPILE_DEFINITIONS)
    if(definitions)
      add_compile_definitions(${definitions})
    endif()
    # Some packages (tomlplusplus, GoogleTest) pass their definitions as options.
    get_target_property(options ${outside} INTERFACE_COMPILE_OPTIONS)
    if(options)
      add_compile_options(${options})
    endif()
  endif()
endforeach()

# Boost.Asio's and Boost.Beast's own functions compiled once: the reactor, the scheduler, the HTTP
# parser and field table and the rest of their plain (non-template) code would otherwise be
# compiled again in every unit that includes them. The switches apply to every target, like the
# definitions above, and every target that uses either library links Boost::headers, which brings
# the compiled code with it.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
add_library(kx_boost_compiled STATIC ${PROJECT_SOURCE_DIR}/cmake/boost_compiled.cpp)
target_link_libraries(kx_boost_compiled PRIVATE Threads::Threads)
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES kx_boost_compiled)
