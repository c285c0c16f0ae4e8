# The skinned widgets once more in a real window under Xvfb.
qv_add_xvfb_test(app_ui_widget_render_under_xvfb app_ui_widget_render_test)
