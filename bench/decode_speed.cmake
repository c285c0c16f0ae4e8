add_executable(decode_speed ${CMAKE_CURRENT_SOURCE_DIR}/decode_speed.cpp)
target_link_libraries(decode_speed PRIVATE qv_platform)
