# Writes a Markdown document as it is installed: each relative link to a
# document that goes gzip'd names the .gz file, so that a reader who follows
# it in the installed folder finds the file (an #anchor stays after it).
#   cmake -DSOURCE=docs/linux.md -DOUTPUT=out/linux.md -DFOLDER=docs
#         -DCOMPRESSED="README.md,docs/linux.md,..." -P installed_document.cmake
# FOLDER is the document's folder among the installed ones ("" at the top),
# COMPRESSED the installed documents that go gzip'd, each as a path in that
# tree, separated by commas.
cmake_minimum_required(VERSION 3.20)
file(READ ${SOURCE} text)
string(REPLACE "," ";" compressed "${COMPRESSED}")
# Each link's target, as (TARGET): the bracket before it would stop CMake
# reading the matches as a list.
string(REGEX MATCHALL "\\]\\([^)]*\\)" links "${text}")
string(REPLACE "](" "(" links "${links}")
list(REMOVE_DUPLICATES links)
foreach(link IN LISTS links)
  string(REGEX REPLACE "^\\((.*)\\)$" "\\1" target "${link}")
  if(target MATCHES "^[a-z]+:" OR target MATCHES "^#" OR target STREQUAL "")
    continue()
  endif()
  string(FIND "${target}" "#" hash)
  if(hash EQUAL -1)
    set(file "${target}")
    set(anchor "")
  else()
    string(SUBSTRING "${target}" 0 ${hash} file)
    string(SUBSTRING "${target}" ${hash} -1 anchor)
  endif()
  if(FOLDER STREQUAL "")
    set(path "${file}")
  else()
    set(path "${FOLDER}/${file}")
  endif()
  cmake_path(NORMAL_PATH path)
  if(path IN_LIST compressed)
    string(REPLACE "](${target})" "](${file}.gz${anchor})" text "${text}")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${text}")
