add_executable(cover_decode ${CMAKE_CURRENT_SOURCE_DIR}/cover_decode.cpp)
# libpng and libjpeg write the interlaced 16-bit PNG and the CMYK JPEG that no tool here makes;
# ISA-L alone inflates the PNG's data, the reference for its decode, and zlib beside it.
find_package(ZLIB REQUIRED)
target_link_libraries(cover_decode PRIVATE qv_app PkgConfig::PNG PkgConfig::JPEG PkgConfig::ISAL ZLIB::ZLIB)
# The hostile pictures kept with the tests, and the test helper that makes the endless one.
target_include_directories(cover_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(cover_decode PRIVATE QV_HOSTILE_COVERS="${PROJECT_SOURCE_DIR}/tests/platform/pictures")
