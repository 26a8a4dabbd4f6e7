# Builds every target with the sanitizers PPC405_SANITIZE names, for the
# second run of the whole test suite: e.g. -DPPC405_SANITIZE="address;undefined".
# Any finding ends the process that made it, so a test can only pass clean.
set(PPC405_SANITIZE "" CACHE STRING "Sanitizers to build everything with, e.g. address;undefined")

# PPC405_SANITIZER_RUNTIME: the shared sanitizer runtime a process that was
# not built with the sanitizers (OpenOCD, UrJTAG) must load first, ahead of
# the sanitized stand-in libusb, when that is preloaded into it; empty in
# builds without sanitizers. The runtime has to come first in the process's
# library list, so it goes first in LD_PRELOAD. Our own sanitized programs
# carry their runtime already and take the stand-in alone.
set(PPC405_SANITIZER_RUNTIME "")

if(PPC405_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "PPC405_SANITIZE needs GCC or Clang")
  endif()
  string(REPLACE ";" "," ppc405_sanitizer_list "${PPC405_SANITIZE}")
  add_compile_options(-fsanitize=${ppc405_sanitizer_list} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ppc405_sanitizer_list})
  # A sanitizer's report names each frame's function, file and line, inlined
  # frames too, which line tables alone give: a RelWithDebInfo build keeps
  # only those, and compiles in about 15 % less time than with full -g. (A
  # Debug build keeps everything, for a debugger.)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-gline-tables-only>)
  else()
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()

  # ASan's runtime holds UBSan's handlers too; UBSan alone has its own.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if("address" IN_LIST PPC405_SANITIZE)
      set(ppc405_runtime_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    else()
      set(ppc405_runtime_name libclang_rt.ubsan_standalone-${CMAKE_SYSTEM_PROCESSOR}.so)
    endif()
  elseif("address" IN_LIST PPC405_SANITIZE)
    set(ppc405_runtime_name libasan.so)
  else()
    set(ppc405_runtime_name libubsan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${ppc405_runtime_name}
    OUTPUT_VARIABLE ppc405_runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${ppc405_runtime_path}" OR NOT EXISTS "${ppc405_runtime_path}")
    message(FATAL_ERROR "PPC405_SANITIZE: ${CMAKE_CXX_COMPILER} has no shared runtime ${ppc405_runtime_name} "
      "(Debian: libclang-rt-14-dev for Clang 14)")
  endif()
  set(PPC405_SANITIZER_RUNTIME "${ppc405_runtime_path}")
endif()

# Whether any sanitizer is on, through PPC405_SANITIZE or flags of the
# caller's own (-DCMAKE_CXX_FLAGS=-fsanitize=...).
string(TOUPPER "${CMAKE_BUILD_TYPE}" ppc405_build_type)
if(PPC405_SANITIZE OR "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${ppc405_build_type}} ${CMAKE_SHARED_LINKER_FLAGS}"
                      MATCHES "-fsanitize=")
  set(PPC405_SANITIZED ON)
else()
  set(PPC405_SANITIZED OFF)
endif()
