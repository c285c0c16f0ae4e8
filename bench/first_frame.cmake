add_executable(first_frame ${CMAKE_CURRENT_SOURCE_DIR}/first_frame.cpp)
target_include_directories(first_frame PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(first_frame PRIVATE qv_app)
