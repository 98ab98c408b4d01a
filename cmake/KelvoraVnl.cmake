# Kelvora::vnl: VXL's numerics (vnl_vector, vnl_cost_function, vnl_conjugate_gradient) from the copy
# that Debian's ITK 5.2 package ships. Located by hand: find_package(ITK) would load every ITK
# module for the sake of four libraries.
find_path(KELVORA_VNL_INCLUDE_DIR vnl/algo/vnl_conjugate_gradient.h
  PATH_SUFFIXES ITK-5.2
  DOC "Folder that holds vnl/ and vcl_compiler.h (ITK 5.2's bundled VXL)")

set(_kelvora_vnl_libraries)
foreach(_name itkvnl_algo-5.2 itkvnl-5.2 itkv3p_netlib-5.2 itkvcl-5.2)
  string(MAKE_C_IDENTIFIER "KELVORA_LIB_${_name}" _var)
  find_library(${_var} NAMES ${_name})
  if(NOT ${_var})
    message(FATAL_ERROR "Could not find the vnl library ${_name}; run scripts/setup.sh "
                        "(package libinsighttoolkit5-dev).")
  endif()
  list(APPEND _kelvora_vnl_libraries "${${_var}}")
endforeach()

if(NOT KELVORA_VNL_INCLUDE_DIR)
  message(FATAL_ERROR "Could not find vnl/algo/vnl_conjugate_gradient.h; run scripts/setup.sh "
                      "(package libinsighttoolkit5-dev).")
endif()

add_library(kelvora_vnl INTERFACE)
add_library(Kelvora::vnl ALIAS kelvora_vnl)
target_include_directories(kelvora_vnl SYSTEM INTERFACE "${KELVORA_VNL_INCLUDE_DIR}")
target_link_libraries(kelvora_vnl INTERFACE ${_kelvora_vnl_libraries})
