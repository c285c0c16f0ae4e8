add_executable(font_atlas ${CMAKE_CURRENT_SOURCE_DIR}/font_atlas.cpp)
target_include_directories(font_atlas PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(font_atlas PRIVATE qv_app)
