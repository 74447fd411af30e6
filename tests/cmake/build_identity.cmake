# The build identity's generator (tools/build_identity.cmake) on copies of
# the sources: the same sources, flags and compiler give the same identity
# wherever they lie and whatever name the compiler is reached by; one byte
# changed in one file, another flag or another compiler gives another.
#
#   cmake -DROOT=<source dir> -DWORK=<scratch dir> -DCOMPILER=<the build's compiler> \
#         -P tests/cmake/build_identity.cmake
cmake_minimum_required(VERSION 3.20)

set(generator ${ROOT}/tools/build_identity.cmake)
file(REMOVE_RECURSE ${WORK})

# A checkout's copy at `dir`: its src/ and CMakeLists.txt.
function(copy_sources dir)
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${ROOT}/src ${ROOT}/CMakeLists.txt DESTINATION ${dir})
endfunction()

# The identity the generator writes for the sources at `dir` with the flags
# in `flags`, into `out`; compiled by `compiler` if given, else COMPILER.
function(identity_of dir flags out)
  set(compiler "${COMPILER}")
  if(ARGC GREATER 3)
    set(compiler "${ARGV3}")
  endif()
  file(WRITE ${WORK}/flags.txt "${flags}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${dir} -DFLAGS=${WORK}/flags.txt -DCOMPILER=${compiler}
                  -DOUTPUT=${WORK}/identity.h -P ${generator} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the generator failed on ${dir}: ${status}")
  endif()
  file(READ ${WORK}/identity.h header)
  if(NOT header MATCHES "KELDRA_BUILD_DIGEST_LOW 0x[0-9a-f]+ULL\n#define KELDRA_BUILD_DIGEST_HIGH 0x[0-9a-f]+ULL")
    message(FATAL_ERROR "not an identity header:\n${header}")
  endif()
  set(${out} "${header}" PARENT_SCOPE)
endfunction()

function(expect_same what a b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "${what}: the identity changed")
  endif()
endfunction()
function(expect_other what a b)
  if(a STREQUAL b)
    message(FATAL_ERROR "${what}: the identity stayed the same")
  endif()
endfunction()

set(flags "options -O3 -Wall ${WORK}/a/src/addon/exports.map\n")
copy_sources(${WORK}/a)
identity_of(${WORK}/a "${flags}" first)
identity_of(${WORK}/a "${flags}" again)
expect_same("the same sources again" "${first}" "${again}")

# Another checkout of the same sources, its paths in the flags alike.
copy_sources(${WORK}/b)
string(REPLACE "${WORK}/a/" "${WORK}/b/" moved_flags "${flags}")
identity_of(${WORK}/b "${moved_flags}" moved)
expect_same("the same sources elsewhere" "${first}" "${moved}")

identity_of(${WORK}/a "options -O2 -Wall ${WORK}/a/src/addon/exports.map\n" other_flags)
expect_other("another flag" "${first}" "${other_flags}")

# The compiler by other names: links named c++ and g++ to it, the second
# through the first; and, where the search path has both, the system's c++
# and g++ when they are one file. Another file is another compiler.
file(MAKE_DIRECTORY ${WORK}/bin)
file(CREATE_LINK ${COMPILER} ${WORK}/bin/c++ SYMBOLIC)
file(CREATE_LINK ${WORK}/bin/c++ ${WORK}/bin/g++ SYMBOLIC)
foreach(name c++ g++)
  identity_of(${WORK}/a "${flags}" linked ${WORK}/bin/${name})
  expect_same("the compiler reached as ${WORK}/bin/${name}" "${first}" "${linked}")
endforeach()
find_program(system_cxx c++ NO_CACHE)
find_program(system_gxx g++ NO_CACHE)
if(system_cxx AND system_gxx)
  file(REAL_PATH ${system_cxx} real_cxx)
  file(REAL_PATH ${system_gxx} real_gxx)
  if(real_cxx STREQUAL real_gxx)
    identity_of(${WORK}/a "${flags}" as_cxx c++)
    identity_of(${WORK}/a "${flags}" as_gxx g++)
    expect_same("c++ and g++ of the search path, one file" "${as_cxx}" "${as_gxx}")
  endif()
endif()
file(WRITE ${WORK}/bin/other-compiler "")
identity_of(${WORK}/a "${flags}" other_compiler ${WORK}/bin/other-compiler)
expect_other("another compiler" "${first}" "${other_compiler}")

# One byte of one file changed: its first, and its last.
file(GLOB_RECURSE sources ${WORK}/b/src/*.cpp ${WORK}/b/src/*.h)
list(SORT sources)
list(GET sources 0 edited)
file(READ ${edited} text)
string(LENGTH "${text}" length)
math(EXPR last "${length} - 1")
foreach(at 0 ${last})
  string(SUBSTRING "${text}" 0 ${at} before)
  string(SUBSTRING "${text}" ${at} 1 byte)
  math(EXPR next "${at} + 1")
  string(SUBSTRING "${text}" ${next} -1 after)
  if(byte STREQUAL "x")
    set(byte "y")
  else()
    set(byte "x")
  endif()
  file(WRITE ${edited} "${before}${byte}${after}")
  identity_of(${WORK}/b "${moved_flags}" changed)
  expect_other("byte ${at} of ${edited} changed" "${first}" "${changed}")
endforeach()
file(WRITE ${edited} "${text}")
identity_of(${WORK}/b "${moved_flags}" restored)
expect_same("the byte put back" "${first}" "${restored}")

# A file added.
file(WRITE ${WORK}/b/src/addon/added.h "")
identity_of(${WORK}/b "${moved_flags}" added)
expect_other("a file added" "${first}" "${added}")

file(REMOVE_RECURSE ${WORK})
