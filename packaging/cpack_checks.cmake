# Read by cpack before each generator runs. A .deb's Depends come from
# dpkg-shlibdeps, which needs `file` to tell the shared objects it looks at;
# without either, CPack would make a package that installs alone and then
# cannot run. So the .deb is refused instead, before anything is packed.
# Both are looked for on PATH, where a shell finds them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(missing "")
  foreach(tool dpkg-shlibdeps file)
    find_program(PPC405_CPACK_${tool} ${tool} PATHS ENV PATH NO_DEFAULT_PATH)
    if(NOT PPC405_CPACK_${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing " and " missing)
    message(FATAL_ERROR "cpack -G DEB needs ${missing} to work out the packages' Depends: "
                        "install the Debian packages dpkg-dev and file.")
  endif()
endif()

# A Windows zip is made whole or not at all: its README.txt names the
# emulator folder's SCENARIOS.txt.
if(CPACK_GENERATOR STREQUAL "ZIP" AND CPACK_PPC405_ZIP_NEEDS)
  message(FATAL_ERROR "cpack -G ZIP needs ${CPACK_PPC405_ZIP_NEEDS}.")
endif()

# Debian's own files (the copyright file, the Debian changelog) go into a
# .deb and nowhere else: the install rules that CPack runs next install them
# only while this is set (packaging/CMakeLists.txt).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(ENV{PPC405_INSTALL_FOR_DEB} 1)
else()
  unset(ENV{PPC405_INSTALL_FOR_DEB})
endif()
