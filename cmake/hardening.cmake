# The protections a distribution gives its binaries, for the Release and
# RelWithDebInfo builds (what is packaged), each only where the toolchain
# takes it, checked here at configure:
#   Linux:   -fstack-protector-strong, -D_FORTIFY_SOURCE=2 (it needs the
#            optimisation these builds have), -fstack-clash-protection,
#            -fcf-protection on x86, PIE and -z relro -z now (BIND_NOW);
#   Windows: ASLR (--dynamicbase, --high-entropy-va on 64-bit), DEP
#            (--nxcompat) and -fstack-protector-strong, its runtime (libssp)
#            linked statically as the rest of the .exe's runtime is.
# The flags go in front of CMAKE_CXX_FLAGS and the linker flags, so that a
# user's own flags still come last and win. Sanitized builds leave out
# _FORTIFY_SOURCE: its checked functions would hide accesses from
# AddressSanitizer. PPC405_HARDEN=OFF leaves everything out.
option(PPC405_HARDEN "Harden the Release and RelWithDebInfo builds" ON)

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

# PIE for every executable where the toolchain can link one (the code is
# already position independent: CMAKE_POSITION_INDEPENDENT_CODE).
check_pie_supported(LANGUAGES CXX)

set(ppc405_hardening_compile "")
set(ppc405_hardening_link "")

# Adds `flag` to the compile flags when the compiler takes it; `name` is its
# cache entry.
function(ppc405_harden_compile name flag)
  check_cxx_compiler_flag("${flag}" ${name})
  if(${name})
    set(ppc405_hardening_compile "${ppc405_hardening_compile} ${flag}" PARENT_SCOPE)
  endif()
endfunction()

# Adds `flag` to the link flags when the linker takes it.
function(ppc405_harden_link name flag)
  check_linker_flag(CXX "${flag}" ${name})
  if(${name})
    set(ppc405_hardening_link "${ppc405_hardening_link} ${flag}" PARENT_SCOPE)
  endif()
endfunction()

string(TOUPPER "${CMAKE_BUILD_TYPE}" ppc405_build_type)
if(PPC405_HARDEN AND ppc405_build_type MATCHES "^(RELEASE|RELWITHDEBINFO)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  ppc405_harden_compile(PPC405_HAS_STACK_PROTECTOR -fstack-protector-strong)
  if(WIN32)
    if(PPC405_HAS_STACK_PROTECTOR)
      # The guard's runtime, linked as the rest of the runtime is (-static).
      set(ppc405_hardening_link "${ppc405_hardening_link} -fstack-protector-strong")
    endif()
    ppc405_harden_link(PPC405_HAS_DYNAMICBASE "LINKER:--dynamicbase")
    ppc405_harden_link(PPC405_HAS_NXCOMPAT "LINKER:--nxcompat")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      ppc405_harden_link(PPC405_HAS_HIGH_ENTROPY_VA "LINKER:--high-entropy-va")
    endif()
  else()
    if(NOT PPC405_SANITIZE)
      ppc405_harden_compile(PPC405_HAS_FORTIFY "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
    endif()
    # Probes only frames larger than a page, so hardening-check finds its
    # instructions only in a program that has such a frame.
    ppc405_harden_compile(PPC405_HAS_STACK_CLASH_PROTECTION -fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
      ppc405_harden_compile(PPC405_HAS_CF_PROTECTION -fcf-protection)
    endif()
    ppc405_harden_link(PPC405_HAS_RELRO_NOW "LINKER:-z,relro,-z,now")
  endif()
  # check_linker_flag takes LINKER: for the driver's spelling; the flags
  # variables take the driver's own.
  string(REPLACE "LINKER:" "-Wl," ppc405_hardening_link "${ppc405_hardening_link}")
  string(STRIP "${ppc405_hardening_compile}" ppc405_hardening_compile)
  string(STRIP "${ppc405_hardening_link}" ppc405_hardening_link)
  message(STATUS "Hardening: compile ${ppc405_hardening_compile}; link ${ppc405_hardening_link}")
  set(CMAKE_CXX_FLAGS "${ppc405_hardening_compile} ${CMAKE_CXX_FLAGS}")
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS "${ppc405_hardening_link} ${CMAKE_${kind}_LINKER_FLAGS}")
  endforeach()
endif()
