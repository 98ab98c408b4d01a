# KELVORA_THREAD_SANITIZER: compile and link every target with ThreadSanitizer, to find data races in
# the threaded filters (closest-point search, worker partitions, the toolkit's SMP loops). Debug
# information gives readable race reports; -O1 keeps the instrumented build fast enough to test.
# Use a build folder of its own (scripts/tsan.sh sets one up and runs the tests in it).
if(NOT KELVORA_THREAD_SANITIZER)
  return()
endif()

if(KELVORA_BUILD_FUZZERS)
  message(FATAL_ERROR "KELVORA_THREAD_SANITIZER and KELVORA_BUILD_FUZZERS cannot be combined: "
    "the fuzzers use AddressSanitizer, which cannot run alongside ThreadSanitizer")
endif()

# Added after the build type's flags, so -O1 wins over Release's -O3.
add_compile_options(-fsanitize=thread -g -O1 -fno-omit-frame-pointer)
add_link_options(-fsanitize=thread)
