# The credential store against a real gnome-keyring, each run on a private session bus
# with its own HOME (private_keyring.sh); skipped when the tools are missing.
add_executable(platform_keyring_session ${CMAKE_CURRENT_SOURCE_DIR}/platform/keyring_session.cpp)
target_include_directories(platform_keyring_session PRIVATE ${PROJECT_SOURCE_DIR}/src)
# libsecret directly too, for another program's item beside ours.
target_link_libraries(platform_keyring_session PRIVATE qv_platform qv_stream PkgConfig::LIBSECRET GTest::gtest_main
                      Threads::Threads)
foreach(mode unlocked no-keyring started-locked started-locked-foreign)
  add_test(NAME platform_keyring_${mode}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform/private_keyring.sh ${mode}
                   $<TARGET_FILE:platform_keyring_session>)
  set_tests_properties(platform_keyring_${mode} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 200
    ENVIRONMENT "QV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endforeach()
