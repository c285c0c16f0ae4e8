# CONNECT with the password in a real gnome-keyring that was locked at start-up, unlocked before
# CONNECT or not, against a real Icecast on 127.0.0.1 (private_keyring.sh); skipped where those
# tools are missing.
add_executable(app_stream_window_keyring_connect ${CMAKE_CURRENT_SOURCE_DIR}/app/stream_window/keyring_connect.cpp
                                                 ${CMAKE_CURRENT_SOURCE_DIR}/platform/keyring_unlock.cpp)
target_include_directories(app_stream_window_keyring_connect PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(app_stream_window_keyring_connect PRIVATE app_test_support stream_test_support qv_app
                      PkgConfig::LIBSECRET GTest::gtest_main Threads::Threads)
foreach(mode started-locked started-locked-then-unlocked)
  qv_add_private_keyring_test(app_stream_window_keyring_connect_${mode} ${mode} app_stream_window_keyring_connect)
endforeach()
