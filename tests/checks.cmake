# The checks beyond the native tests. scripts/build-checks builds the other trees under one
# folder, and TABMEND_CHECK_BUILDS names it:
#   asan/   the whole project with AddressSanitizer and UndefinedBehaviorSanitizer (label sanitizer)
#   fuzz/   the libFuzzer target, run briefly over its saved corpus (label fuzz)
#   s390x/  the unit tests built for big-endian s390x, run under qemu (label bigendian)
# The loop-device runs (label loop), the kernel stage (label kernel) and the benchmark program
# are built in this tree.

if(TABMEND_CHECK_BUILDS)
  set(check_builds ${TABMEND_CHECK_BUILDS})
  set(sanitizer_environment
    "ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:strict_string_checks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

  foreach(kind unit e2e peer)
    add_test(NAME asan_${kind} COMMAND ${check_builds}/asan/tests/${kind}_tests
             WORKING_DIRECTORY ${check_builds}/asan/tests)
    set_tests_properties(asan_${kind} PROPERTIES LABELS sanitizer ENVIRONMENT "${sanitizer_environment}")
  endforeach()

  # New inputs go to a scratch folder; the saved corpus in the sources stays as it is.
  set(fuzz_scratch ${CMAKE_CURRENT_BINARY_DIR}/fuzz_short)
  file(MAKE_DIRECTORY ${fuzz_scratch}/corpus ${fuzz_scratch}/artifacts)
  add_test(NAME fuzz_short
           COMMAND ${check_builds}/fuzz/fuzz/fuzz_disk_image -timeout=5 -max_total_time=30 -max_len=10000
                   -print_final_stats=1 -artifact_prefix=${fuzz_scratch}/artifacts/
                   ${fuzz_scratch}/corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus)
  set_tests_properties(fuzz_short PROPERTIES LABELS fuzz TIMEOUT 120)
  file(MAKE_DIRECTORY ${fuzz_scratch}/probe_corpus)
  add_test(NAME fuzz_probe_short
           COMMAND ${check_builds}/fuzz/fuzz/fuzz_filesystem_probe -timeout=5 -max_total_time=20 -max_len=40000
                   -print_final_stats=1 -artifact_prefix=${fuzz_scratch}/artifacts/
                   ${fuzz_scratch}/probe_corpus ${PROJECT_SOURCE_DIR}/fuzz/probe_corpus)
  set_tests_properties(fuzz_probe_short PROPERTIES LABELS fuzz TIMEOUT 90)

  add_test(NAME s390x_unit COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${check_builds}/s390x -L unit --output-on-failure)
  set_tests_properties(s390x_unit PROPERTIES LABELS bigendian)

  # Runs of the program on loop devices: root and the kernel's loop driver, else skipped.
  tabmend_program_tests(loop_tests loop/loop_test.cpp)
  add_test(NAME loop_device COMMAND loop_tests)
  set_tests_properties(loop_device PROPERTIES
    LABELS loop SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" RESOURCE_LOCK loop_devices)

  # Debian's kernel under qemu reads every table the program writes (kernel/test_machine.h).
  # Needs the packages scripts/test installs; skipped without them.
  tabmend_program_tests(kernel_tests kernel/kernel_test.cpp kernel/test_machine.cpp)
  target_compile_definitions(kernel_tests PRIVATE TABMEND_GUEST_INIT="${CMAKE_CURRENT_SOURCE_DIR}/kernel/guest_init.sh")
  add_test(NAME kernel COMMAND kernel_tests)
  set_tests_properties(kernel PROPERTIES LABELS kernel TIMEOUT 420 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()

# The benchmarks are only built here; they run by hand (bench/README.md).
if(TABMEND_BENCH OR TABMEND_CHECK_BUILDS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/bench ${CMAKE_BINARY_DIR}/bench)
endif()
