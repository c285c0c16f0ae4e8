# Long tests, left out of the default run: configure with -DQV_LONG_TESTS=ON, then
# `ctest --test-dir build/test -L long`.
option(QV_LONG_TESTS "Register the long tests (ctest label long)" OFF)
if(QV_LONG_TESTS)
  # An Icecast frozen by SIGSTOP for 30 s under a stream at the renderer's pace.
  add_test(NAME stream_icecast_long
           COMMAND $<TARGET_FILE:stream_icecast_test> --gtest_filter=Icecast.Long*)
  set_tests_properties(stream_icecast_long PROPERTIES LABELS long TIMEOUT 300
    ENVIRONMENT "QV_LONG_TESTS=1;QV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endif()
