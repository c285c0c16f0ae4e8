# The dialogs once more in a real display under Xvfb.
qv_add_xvfb_test(platform_file_dialogs_under_xvfb platform_file_dialogs_test)
