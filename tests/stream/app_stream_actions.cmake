# Streaming on the application object: built against the app library and the app test fixture.
add_executable(stream_app_stream_actions_test
  ${dir}/app/stream_actions_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/app/support/app_fixture.cpp
  ${dir}/support/fake_server.cpp)
target_include_directories(stream_app_stream_actions_test PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(stream_app_stream_actions_test PRIVATE qv_app GTest::gmock GTest::gtest_main Threads::Threads)
gtest_discover_tests(stream_app_stream_actions_test
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 ENVIRONMENT "QV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
