# The build's globs reach sources in subfolders, and a source that no target builds stops the
# configuration (configures a copy of the project twice).
add_test(NAME main_build_reaches_every_source
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/main/build_sources_cases.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(main_build_reaches_every_source PROPERTIES TIMEOUT 300
  ENVIRONMENT "QV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
