# The font test reads the program's sources to find every text the interface may show.
target_compile_definitions(app_ui_fonts_test PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}/src")
