# The first frames in a real window under Xvfb.
qv_add_xvfb_test(app_shell_first_frame_picture_under_xvfb app_shell_first_frame_picture_test)
