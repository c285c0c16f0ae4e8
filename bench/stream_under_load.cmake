add_executable(stream_under_load ${CMAKE_CURRENT_SOURCE_DIR}/stream_under_load.cpp)
target_include_directories(stream_under_load PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(stream_under_load PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(stream_under_load PRIVATE qv_app)
