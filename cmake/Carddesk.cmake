# Shared warning, sanitizer and test settings for every target of the suite.

add_library(carddesk_options INTERFACE)
target_compile_options(carddesk_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12's optimiser reports copies inside its own std::string and
  # std::vector as overlapping or out of bounds (known false positives of
  # that release). Optimised builds only; the sanitizer builds check bounds
  # at run time.
  target_compile_options(carddesk_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread>)
endif()
# Optimised builds check the bounds of the C library's copies where the
# compiler can see them, as distribution builds do.
target_compile_definitions(carddesk_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
# A unity build compiles a target's sources a few to a file; GCC then takes
# every source but the first for a header, and warns of a class of one file
# holding a type of that file's anonymous namespace, which is no fault there.
# scripts/check-unity guards what such a build could really change.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(carddesk_options INTERFACE -Wno-subobject-linkage)
endif()
if(CARDDESK_WERROR)
  target_compile_options(carddesk_options INTERFACE -Werror)
endif()
if(CARDDESK_SANITIZE)
  target_compile_options(carddesk_options INTERFACE -fsanitize=${CARDDESK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(carddesk_options INTERFACE -fsanitize=${CARDDESK_SANITIZE})
endif()
if(CARDDESK_FUZZ)
  # Coverage feedback for the libraries the fuzzers link; the fuzzers
  # themselves add the libFuzzer driver.
  target_compile_options(carddesk_options INTERFACE -fsanitize=fuzzer-no-link
    -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/coverage-ignore.txt)
  # An edit of the list changes every object, which the compiler's dependency
  # files do not record; its hash among the flags rebuilds them.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/coverage-ignore.txt)
  file(SHA1 ${CMAKE_SOURCE_DIR}/fuzz/coverage-ignore.txt carddesk_coverage_ignore_hash)
  target_compile_definitions(carddesk_options INTERFACE CARDDESK_COVERAGE_IGNORE=${carddesk_coverage_ignore_hash})
endif()

# Sanitizer run-time defaults for every test executable: leak checking off
# (the toolkit keeps process-lifetime allocations), stack traces on.
add_library(carddesk_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp)
target_compile_definitions(carddesk_sanitizer_defaults PRIVATE
  CARDDESK_TSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/tsan.supp")

# Test executables labelled "tsan" are also run under ThreadSanitizer; this
# target builds just them.
add_custom_target(carddesk_tsan_tests)

# carddesk_add_gtest(NAME SOURCES... LIBS libs... [TIMEOUT s] [LABELS label])
# One GoogleTest executable; every case becomes its own ctest entry, run
# with the offscreen platform so widget tests need no display.
function(carddesk_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE carddesk_options ${T_LIBS} GTest::gtest GTest::gtest_main)
  # Lists inside PROPERTIES reach the discovered tests flattened, so each
  # property here holds one value: the offscreen platform as the environment
  # (sanitizer defaults come compiled in), the programs' journal rows in the
  # build tree instead of the account's own journal, and one label.
  target_link_libraries(${name} PRIVATE carddesk_sanitizer_defaults carddesk_test_end)
  set(label ${name})
  if(T_LABELS)
    list(GET T_LABELS 0 label)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               LABELS ${label}
               ENVIRONMENT QT_QPA_PLATFORM=offscreen
               ENVIRONMENT_MODIFICATION XDG_DATA_HOME=set:${CMAKE_BINARY_DIR}/test-data)
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(carddesk_tsan_tests ${name})
  endif()
endfunction()

# carddesk_add_fuzzer(NAME SOURCES... LIBS libs...): a libFuzzer target;
# its checked-in seeds live in fuzz/corpus/NAME.
add_custom_target(carddesk_fuzzers)
function(carddesk_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE carddesk_options ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(carddesk_fuzzers ${name})
endfunction()
