add_executable(live_show ${CMAKE_CURRENT_SOURCE_DIR}/live_show.cpp)
target_include_directories(live_show PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(live_show PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(live_show PRIVATE qv_app)
