# The whole show: the real engine on SDL's disk driver, a real Icecast on 127.0.0.1 and a private
# gnome-keyring on its own session bus (private_keyring.sh); skipped where those tools are missing.
add_executable(app_shell_whole_show ${CMAKE_CURRENT_SOURCE_DIR}/app/shell/whole_show.cpp)
target_include_directories(app_shell_whole_show PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(app_shell_whole_show PRIVATE app_test_support stream_test_support qv_app GTest::gtest_main Threads::Threads)
add_test(NAME app_shell_whole_show
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform/private_keyring.sh unlocked $<TARGET_FILE:app_shell_whole_show>)
set_tests_properties(app_shell_whole_show PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE
  ENVIRONMENT "QV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
