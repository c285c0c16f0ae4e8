# The window pictures, taken in a real window under Xvfb.
qv_add_xvfb_test(app_shell_show_pictures_under_xvfb app_shell_show_pictures_test 180)
