add_executable(bench_list_tables ${CMAKE_CURRENT_SOURCE_DIR}/list_tables.cpp)
target_include_directories(bench_list_tables PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench_list_tables PRIVATE qv_app)
