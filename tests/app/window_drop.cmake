# The drop test once more in a real window under Xvfb.
qv_add_xvfb_test(app_shell_window_drop_under_xvfb app_shell_window_drop_test)
