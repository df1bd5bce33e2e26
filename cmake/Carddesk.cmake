# Shared warning, sanitizer and test settings for every target of the suite.

add_library(carddesk_options INTERFACE)
target_compile_options(carddesk_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(CARDDESK_WERROR)
  target_compile_options(carddesk_options INTERFACE -Werror)
endif()
if(CARDDESK_SANITIZE)
  target_compile_options(carddesk_options INTERFACE -fsanitize=${CARDDESK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(carddesk_options INTERFACE -fsanitize=${CARDDESK_SANITIZE})
endif()

# carddesk_add_gtest(NAME SOURCES... LIBS libs... [TIMEOUT s])
# One GoogleTest executable; every case becomes its own ctest entry, run
# with the offscreen platform so widget tests need no display.
function(carddesk_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE carddesk_options ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CARDDESK_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ASAN_OPTIONS=detect_leaks=0")
endfunction()
