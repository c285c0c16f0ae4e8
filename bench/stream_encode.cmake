add_executable(stream_encode ${CMAKE_CURRENT_SOURCE_DIR}/stream_encode.cpp)
target_link_libraries(stream_encode PRIVATE qv_audio qv_stream)
