# The window pictures are taken in a real window under Xvfb (skipped where xvfb-run is missing).
find_program(QV_XVFB_RUN xvfb-run)
if(QV_XVFB_RUN)
  add_test(NAME app_show_pictures_under_xvfb
           COMMAND ${QV_XVFB_RUN} -a -s "-screen 0 1280x900x24" $<TARGET_FILE:app_show_pictures_test>)
  set_tests_properties(app_show_pictures_under_xvfb PROPERTIES RUN_SERIAL TRUE TIMEOUT 180
    ENVIRONMENT "QV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0")
endif()
