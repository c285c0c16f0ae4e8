# The credential store against a real gnome-keyring, each run on a private session bus
# with its own HOME (private_keyring.sh); skipped when the tools are missing.
add_executable(platform_keyring_session ${CMAKE_CURRENT_SOURCE_DIR}/platform/keyring_session.cpp
                                        ${CMAKE_CURRENT_SOURCE_DIR}/platform/keyring_unlock.cpp)
target_include_directories(platform_keyring_session PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
# libsecret directly too, for another program's item beside ours, and GIO to unlock the keyring.
target_link_libraries(platform_keyring_session PRIVATE qv_platform qv_stream PkgConfig::LIBSECRET GTest::gtest_main
                      Threads::Threads)
foreach(mode unlocked no-keyring started-locked started-locked-foreign started-locked-then-unlocked)
  qv_add_private_keyring_test(platform_keyring_${mode} ${mode} platform_keyring_session)
endforeach()
