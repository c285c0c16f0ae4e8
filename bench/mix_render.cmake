add_executable(mix_render ${CMAKE_CURRENT_SOURCE_DIR}/mix_render.cpp)
target_link_libraries(mix_render PRIVATE qv_audio)
