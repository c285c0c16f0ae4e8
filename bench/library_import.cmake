add_executable(bench_library_import ${CMAKE_CURRENT_SOURCE_DIR}/library_import.cpp)
target_include_directories(bench_library_import PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench_library_import PRIVATE qv_app)
