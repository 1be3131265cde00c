# kinetra_add_test(NAME SOURCES src... LIBS lib... [LABELS label...])
# One GoogleTest executable per area, registered with CTest test by test.
include(GoogleTest)
function(kinetra_add_test name)
  cmake_parse_arguments(KT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE ${KT_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${KT_LABELS}" TIMEOUT 300
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KINETRA_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# kinetra_add_fuzzer(NAME SOURCES src... LIBS lib...): a libFuzzer target, built when KINETRA_FUZZ is on.
function(kinetra_add_fuzzer name)
  if(NOT KINETRA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(KF "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KF_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${KF_LIBS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()
