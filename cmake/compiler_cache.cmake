# Compiles go through ccache where it is installed. The suite builds the same
# sources in several builds (GCC, Clang with the sanitizers, the Windows cross
# builds, the release build of the packages), and a run from a fresh clone
# compiles what the last one compiled. The cache is made independent of where
# the clone is: ccache takes paths below the source folder as relative ones
# (its base_dir), and the debug information names the source folder "." so
# that an object made in one clone is the object another clone would make.
# PPC405_CCACHE=OFF compiles without it; a launcher given on the command line
# is kept.
option(PPC405_CCACHE "Compile through ccache when it is installed" ON)
if(PPC405_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(CCACHE_EXECUTABLE ccache)
  if(CCACHE_EXECUTABLE)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} ${CCACHE_EXECUTABLE})
    add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
  endif()
endif()
