# Shared build rules.
#
# stiltwork_library(NAME DEPS ...): one static library per src/NAME folder, made of every .cpp
# in it (subfolders included). Target stw_NAME, alias stiltwork::NAME. Headers are included as
# "NAME/file.hpp" from src/.
#
# stiltwork_test(NAME DEPS ...): one GoogleTest executable per tests/NAME folder, registered
# with CTest test by test and labelled NAME (ctest -L NAME runs one subsystem's tests).

set(STILTWORK_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
set(STILTWORK_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" CACHE PATH "shared folder with fixtures")

function(stiltwork_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(target stw_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_compile_options(${target} PRIVATE ${STILTWORK_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(stiltwork::${name} ALIAS ${target})
endfunction()

include(GoogleTest)
function(stiltwork_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target test_${name})
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${STILTWORK_WARNINGS})
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} stw_testsupport GTest::gtest GTest::gmock
                                          GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "STILTWORK_SHARED=${STILTWORK_SHARED_DIR}"
                                  LABELS ${name})
endfunction()

# stiltwork_fuzz_libraries(NAME OUT): the libraries fuzz target NAME (fuzz/fuzz_NAME.cpp) needs,
# the lowest that hold its reader, so fuzz builds and corpus replays stay small.
function(stiltwork_fuzz_libraries name out)
  if(name STREQUAL "packed_mesh")
    set(libs stw_geometry)
  elseif(name STREQUAL "plate_package")
    set(libs stw_plate)
  elseif(name MATCHES "^(stl|obj|threemf|zip)$")
    set(libs stw_io)
  else()
    set(libs stw_printfile)
  endif()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# stiltwork_module(NAME SOURCES...): a shared object to be embedded (stiltwork_embed_file) and
# loaded at run time. It may call nothing of the executable's, so a symbol that none of its
# libraries defines is a link error; in the fuzz build clang links the sanitizers' runtime into
# executables only, and a module's calls into it are found when it is loaded.
function(stiltwork_module name)
  add_library(${name} MODULE ${ARGN})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${STILTWORK_WARNINGS})
  if(NOT STILTWORK_FUZZ)
    target_link_options(${name} PRIVATE "LINKER:-z,defs")
  endif()
endfunction()

# stiltwork_embed_file(TARGET FILE_TARGET SYMBOL): the file that FILE_TARGET builds (a module)
# becomes part of TARGET, its bytes between the symbols SYMBOL and SYMBOL_end, declared as
# extern "C" const char SYMBOL[], SYMBOL_end[]. TARGET is rebuilt whenever FILE_TARGET is.
function(stiltwork_embed_file target file_target symbol)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=$<TARGET_FILE:${file_target}>" "-DOUTPUT=${source}" "-DSYMBOL=${symbol}" -P
            "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS ${file_target} "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${file_target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
endfunction()
