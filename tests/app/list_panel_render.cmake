# The list panel in a real window under Xvfb; its pictures land in test-tmp.
qv_add_xvfb_test(app_lists_list_panel_render_under_xvfb app_lists_list_panel_render_test)
