# The executable itself: the GUI hooks under Xvfb (one at a time: parallel xvfb-run starts can
# race) and the windowless audio smoke test.
foreach(case smoke workflow capture_png capture_gif small no_helper_left sequence sequence_timeout modules_missing)
  add_test(NAME main_gui_${case}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/main/program_cases.sh $<TARGET_FILE:quorvane> ${case})
  set_tests_properties(main_gui_${case} PROPERTIES
    SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 120
    ENVIRONMENT "QV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endforeach()
foreach(case audio_ok audio_missing audio_silence audio_bad_driver no_display)
  add_test(NAME main_${case}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/main/program_cases.sh $<TARGET_FILE:quorvane> ${case})
  set_tests_properties(main_${case} PROPERTIES TIMEOUT 120
    ENVIRONMENT "QV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endforeach()
