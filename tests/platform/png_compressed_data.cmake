# The compressed-data tests deflate their pictures with zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(platform_png_compressed_data_test PRIVATE ZLIB::ZLIB)
