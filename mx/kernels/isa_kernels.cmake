# tamsel_isa_kernels(TARGET SOURCES ...): adds each source to TARGET once per instruction-set path of
# mx/kernels/isa.h, each copy built with that path's -march (after the build's own, so it wins) and
# TAMSEL_KERNEL_ISA naming the path. The sources themselves are not listed in TARGET. A native build
# keeps this machine's tuning for every copy (scheduling only: the instruction set stays the path's).
function(tamsel_isa_kernels target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(TAMSEL_ISA_MARCH_portable x86-64-v2)
  set(TAMSEL_ISA_MARCH_avx2 x86-64-v3)
  set(TAMSEL_ISA_MARCH_avx512 x86-64-v4)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE)
    get_filename_component(stem "${source}" NAME_WE)
    foreach(isa IN ITEMS portable avx2 avx512)
      set(copy "${CMAKE_CURRENT_BINARY_DIR}/isa/${stem}_${isa}.cpp")
      file(CONFIGURE OUTPUT "${copy}" CONTENT "#define TAMSEL_KERNEL_ISA ${isa}\n#include \"${path}\"\n" @ONLY)
      target_sources(${target} PRIVATE "${copy}")
      set(options "-march=${TAMSEL_ISA_MARCH_${isa}}")
      if(TAMSEL_NATIVE)
        list(APPEND options -mtune=native)
      endif()
      set_source_files_properties("${copy}" PROPERTIES COMPILE_OPTIONS "${options}")
    endforeach()
  endforeach()
endfunction()
