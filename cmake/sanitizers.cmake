# Builds every target with the sanitizers PPC405_SANITIZE names, for the
# second run of the whole test suite: e.g. -DPPC405_SANITIZE="address;undefined".
# Any finding ends the process that made it, so a test can only pass clean.
set(PPC405_SANITIZE "" CACHE STRING "Sanitizers to build everything with, e.g. address;undefined")

if(PPC405_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "PPC405_SANITIZE needs GCC or Clang")
  endif()
  string(REPLACE ";" "," ppc405_sanitizer_list "${PPC405_SANITIZE}")
  add_compile_options(-fsanitize=${ppc405_sanitizer_list} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ppc405_sanitizer_list})
endif()
