# The dialogs once more in a real display under Xvfb.
find_program(QV_XVFB_RUN xvfb-run)
if(QV_XVFB_RUN)
  add_test(NAME platform_file_dialogs_under_xvfb
           COMMAND ${QV_XVFB_RUN} -a -s "-screen 0 1280x900x24" $<TARGET_FILE:platform_file_dialogs_test>)
  set_tests_properties(platform_file_dialogs_under_xvfb PROPERTIES RUN_SERIAL TRUE TIMEOUT 120
    ENVIRONMENT "QV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;ASAN_OPTIONS=detect_leaks=0")
endif()
