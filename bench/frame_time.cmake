add_executable(frame_time ${CMAKE_CURRENT_SOURCE_DIR}/frame_time.cpp)
target_include_directories(frame_time PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(frame_time PRIVATE qv_app)
