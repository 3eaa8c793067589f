# Build helpers shared by every module, test and benchmark.

# A compiler cache outside the tree, so a fresh clone on the same machine (CI, a
# second worktree) compiles only what changed. Paths are taken relative to the
# source folder, so two clones share entries. Precompiled headers are hashed through the
# checksum file cmake/ccache-launch writes beside each.
find_program(QUARVEL_CCACHE ccache)
if(QUARVEL_CCACHE AND NOT DEFINED ENV{QUARVEL_NO_CCACHE})
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_PCH_EXTSUM=true
      ${PROJECT_SOURCE_DIR}/cmake/ccache-launch ${QUARVEL_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

set(QUARVEL_WARNINGS -Wall -Wextra)
if(QUARVEL_WERROR)
  list(APPEND QUARVEL_WARNINGS -Werror)
endif()

if(QUARVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# Coverage for libFuzzer in every library, not only in the targets' own files.
if(QUARVEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(QUARVEL_TSAN)
  # GCC warns that ThreadSanitizer does not model the fences inside the lock-free queues;
  # the queues' own atomics carry the ordering it checks.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()

# Sources that keep to themselves in a batched build: each has a file-local helper of the
# same name as another source of its module, or is the one home of a header library's
# implementation, whose switches must not reach the sources after it.
set(QUARVEL_UNITY_ALONE world/placement.cpp sim/light_passes.cpp worldgen/rivers.cpp worldgen/sky_realm.cpp
    worldgen/cloud_ore.cpp storage/region_file.cpp storage/save_set.cpp machinery/block_update.cpp
    machinery/machinery_tick.cpp machinery/tank_groups.cpp audio/sound_bank.cpp server/pickup.cpp
    accounts/gated_server.cpp client/entity_publishing.cpp scene/fire.cpp scene/wind_lines.cpp
    ui/stb_truetype_impl.cpp audio/stb_vorbis_impl.cpp audio/ogg_decoder.cpp)

# quarvel_module(name DEPS ...): a static library of every .cpp in the module's folder.
# Headers are included as "module/header.h" from the project root. With QUARVEL_UNITY the
# sources are compiled eight to a batch: the sanitized builds of the tests then parse
# each module's headers a few times instead of once a source.
function(quarvel_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    if(QUARVEL_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      foreach(alone ${QUARVEL_UNITY_ALONE})
        if(alone MATCHES "^${name}/")
          set_source_files_properties(${PROJECT_SOURCE_DIR}/${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${QUARVEL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

set(QUARVEL_TEST_PCH <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring>
    <functional> <map> <memory> <mutex> <optional> <string> <thread> <unordered_map> <vector>)

# quarvel_tests(module LIBS ...): one GoogleTest executable of tests/<module>/*.cpp,
# each test case registered with CTest.
function(quarvel_tests module)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*.cpp)
  if(NOT sources)
    return()
  endif()
  # Every program notes which of its tests start threads (tests/thread_census.cpp).
  add_executable(test_${module} ${sources} ${PROJECT_SOURCE_DIR}/tests/thread_census.cpp)
  target_compile_options(test_${module} PRIVATE ${QUARVEL_WARNINGS})
  # Test code is mostly assertions: unoptimised with line tables it compiles in about half
  # the time, while the code under test keeps its own flags in the module libraries. The
  # test framework and the standard headers every test includes are parsed once per
  # program.
  target_compile_options(test_${module} PRIVATE $<$<CONFIG:Debug>:-O0 -g1>)
  target_precompile_headers(test_${module} PRIVATE ${QUARVEL_TEST_PCH})
  # clang stamps a header's modification time into the precompiled header and refuses it
  # in a clone with other times, which a cached one always is. It also looks up the headers
  # it was made from by the absolute paths of the clone that made it, which a cached one
  # from another clone may no longer have: their text goes into the header instead.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(test_${module} PRIVATE "SHELL:-Xclang -fno-pch-timestamp"
                           "SHELL:-Xclang -fmodules-embed-all-files")
  endif()
  target_link_libraries(test_${module} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gtest_main)
  # The list is taken when ctest starts; a sanitized program on a loaded machine can take
  # longer than the 5 s CMake allows by default to print it.
  gtest_discover_tests(test_${module}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${module})
endfunction()

# quarvel_net_executable(target): every executable that links net. The encrypted
# transport defines ENet's socket send and receive functions; the ENet library calls
# them through its PLT, so the executable must carry them (--undefined pulls them out
# of the static net library) and export them (--export-dynamic-symbol) for the
# library's calls to bind to ours instead of its own.
function(quarvel_net_executable target)
  target_link_options(${target} PRIVATE
    "LINKER:--undefined=enet_socket_send,--undefined=enet_socket_receive"
    "LINKER:--export-dynamic-symbol=enet_socket_send,--export-dynamic-symbol=enet_socket_receive")
endfunction()

# quarvel_build_paths(target NAME VALUE ...): the paths of tests/support/build_paths.h
# that a test target uses (kSourceDir and so on; generator expressions allowed), defined in
# one generated source. The target's other sources then carry no path of this clone in
# their command lines, so another clone's build takes them from the compiler cache.
function(quarvel_build_paths target)
  set(body "")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    string(APPEND body "const char* const ${name} = \"${value}\";\n")
  endwhile()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_paths.cpp)
  file(GENERATE OUTPUT ${out} CONTENT
    "#include \"tests/support/build_paths.h\"\n\nnamespace testsupport::build_paths {\n\n${body}\n}  // namespace testsupport::build_paths\n")
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
