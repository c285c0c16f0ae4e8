# The test answers the dialogs through GTK itself: the same GTK that the dialogs' module loads.
if(TARGET platform_file_dialogs_test)
  target_link_libraries(platform_file_dialogs_test PRIVATE PkgConfig::GTK3)
endif()
# The dialogs once more in a real display under Xvfb.
qv_add_xvfb_test(platform_file_dialogs_under_xvfb platform_file_dialogs_test)
