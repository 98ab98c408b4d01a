# kelvora_target_warnings(<target>): the warning set of every Kelvora target. Third-party headers
# (VTK, Qt, vnl) come in as SYSTEM includes, so they never trip these.
function(kelvora_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(KELVORA_STRICT_COMPILATION)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_17)
  if(KELVORA_BUILD_FUZZERS)
    # Coverage feedback and memory checks for the code under the fuzzers.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address)
    target_link_options(${target} PUBLIC -fsanitize=address)
  endif()
endfunction()

# kelvora_vtk_executable(<target>): links the toolkit modules the project found and registers their
# object factory overrides (OpenGL renderer, FreeType text, interactor styles) in the executable.
function(kelvora_vtk_executable target)
  target_link_libraries(${target} PRIVATE ${VTK_LIBRARIES})
  vtk_module_autoinit(TARGETS ${target} MODULES ${VTK_LIBRARIES})
endfunction()
