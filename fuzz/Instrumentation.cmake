# Compiler flags of a fuzzing build, included by the top-level file before the
# layers so that the libraries the harnesses call are instrumented as well:
# coverage for libFuzzer, and AddressSanitizer and UndefinedBehaviorSanitizer
# so that a bad read or an overflow stops the run at the input that caused it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "IVRA_BUILD_FUZZERS needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}; "
                      "configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()
if(IVRA_SANITIZE)
  message(FATAL_ERROR "IVRA_BUILD_FUZZERS brings its own sanitizers; leave IVRA_SANITIZE empty")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)
