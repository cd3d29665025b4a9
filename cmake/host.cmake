# Host tests: the product logic compiled for Linux under AddressSanitizer and UBSan, with
# GoogleTest. Only devices and interfaces that nothing here provides are simulated.
find_package(GTest REQUIRED)
enable_testing()
include(GoogleTest)

set(ZERA_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# Everything is compiled with coverage hooks, so that the fuzzers see into the libraries they
# drive; outside a fuzzer the sanitizer runtime answers the hooks.
add_compile_options(${ZERA_SANITIZERS} -fsanitize=fuzzer-no-link -g -O1)
add_link_options(${ZERA_SANITIZERS})
# A coverage build (tools/coverage) also counts which lines of the product the host tests run.
option(ZERA_COVERAGE "Instrument the host build for a line-coverage report" OFF)
if(ZERA_COVERAGE)
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
endif()

# zera_host_test(NAME name SOURCES ... LIBRARIES ...): one test binary, registered with CTest.
function(zera_host_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES} zera_host_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
