# Writes the header that names a build of the Node module: a digest of every
# file under src/, of CMakeLists.txt, of the module's compile flags (the
# file FLAGS, which CMakeLists.txt writes) and of the compiler. Two builds of
# the same sources with the same flags and compiler get the same identity
# wherever their checkouts lie; any other two builds differ
# (src/addon/classes.cpp says what for).
#
#   cmake -DROOT=<source dir> -DFLAGS=<flags file> -DCOMPILER=<compiler> -DOUTPUT=<header> \
#         -P tools/build_identity.cmake
#
# The compiler counts by the file it is, its path with every link resolved:
# one compiler reached by two names (`c++` and `g++`, both links to g++-12)
# builds one identity, so the two builds read each other's objects. Its
# version is in the flags.
#
# The build runs it whenever one of its inputs changes, so it stays cheap:
# one pass over about 3 MB. The header is rewritten only when the digest
# changes, so that an edit which leaves the identity as it was recompiles
# nothing more.
cmake_minimum_required(VERSION 3.20)

foreach(var ROOT FLAGS COMPILER OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_identity.cmake: -D${var}=... is required")
  endif()
endforeach()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/src/*)
list(APPEND files CMakeLists.txt)
list(SORT files)
# Each file by its path from the root and its own digest, then the flags.
set(inputs "")
foreach(f IN LISTS files)
  file(SHA256 ${ROOT}/${f} digest)
  string(APPEND inputs "${f} ${digest}\n")
endforeach()
# Paths into the checkout count from its root, wherever it lies.
file(READ ${FLAGS} flags)
string(REPLACE "${ROOT}/" "" flags "${flags}")
string(APPEND inputs "flags\n${flags}")
# A compiler named without a directory is the one the search path finds.
set(compiler "${COMPILER}")
if(NOT IS_ABSOLUTE "${compiler}")
  find_program(found "${compiler}" NO_CACHE)
  if(NOT found)
    message(FATAL_ERROR "build_identity.cmake: no compiler ${COMPILER}")
  endif()
  set(compiler "${found}")
endif()
file(REAL_PATH "${compiler}" compiler)
string(APPEND inputs "compiler ${compiler}\n")
string(SHA256 digest "${inputs}")

string(SUBSTRING ${digest} 0 16 low)
string(SUBSTRING ${digest} 16 16 high)
set(header "// Written by tools/build_identity.cmake; do not edit.
#pragma once
#define KELDRA_BUILD_DIGEST_LOW 0x${low}ULL
#define KELDRA_BUILD_DIGEST_HIGH 0x${high}ULL
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL header)
  file(WRITE ${OUTPUT} "${header}")
endif()
