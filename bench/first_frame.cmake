add_executable(first_frame ${CMAKE_CURRENT_SOURCE_DIR}/first_frame.cpp)
target_include_directories(first_frame PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(first_frame PRIVATE qv_app)
# The reference window links only what a plain SDL2 + OpenGL program links.
add_executable(first_frame_plain ${CMAKE_CURRENT_SOURCE_DIR}/first_frame_plain.cpp)
target_link_libraries(first_frame_plain PRIVATE PkgConfig::SDL2 OpenGL::GL)
target_include_directories(first_frame_plain PRIVATE ${PROJECT_SOURCE_DIR}/src)
add_dependencies(first_frame first_frame_plain)
