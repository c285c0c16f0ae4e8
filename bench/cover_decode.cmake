add_executable(cover_decode ${CMAKE_CURRENT_SOURCE_DIR}/cover_decode.cpp)
# stb_image only as the reference the figures are compared with.
target_link_libraries(cover_decode PRIVATE qv_platform PkgConfig::IMGUI)
