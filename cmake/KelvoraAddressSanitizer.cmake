# KELVORA_ADDRESS_SANITIZER: compile and link every target with AddressSanitizer and
# UndefinedBehaviorSanitizer, to find memory errors, leaks and undefined behaviour (a bad downcast
# of an object under destruction, say). Debug information gives readable reports; -O1 keeps the
# instrumented build fast enough to test. Use a build folder of its own (scripts/asan.sh sets one
# up and runs the tests in it).
if(NOT KELVORA_ADDRESS_SANITIZER)
  return()
endif()

if(KELVORA_THREAD_SANITIZER)
  message(FATAL_ERROR "KELVORA_ADDRESS_SANITIZER and KELVORA_THREAD_SANITIZER cannot be combined")
endif()

# Added after the build type's flags, so -O1 wins over Release's -O3. Every finding stops the
# test that makes it. The instrumentation makes GCC report uninitialised members inside the
# standard library's own std::function and regex code that are not there; that warning is off.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -g -O1
  -fno-omit-frame-pointer -Wno-maybe-uninitialized)
add_link_options(-fsanitize=address,undefined)
