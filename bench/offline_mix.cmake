add_executable(offline_mix ${CMAKE_CURRENT_SOURCE_DIR}/offline_mix.cpp)
target_link_libraries(offline_mix PRIVATE qv_audio)
