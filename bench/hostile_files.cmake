add_executable(bench_hostile_files ${CMAKE_CURRENT_SOURCE_DIR}/hostile_files.cpp)
target_include_directories(bench_hostile_files PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench_hostile_files PRIVATE qv_app)
