# Streaming on the application object talks to the stream folder's fake server.
target_link_libraries(app_stream_window_stream_actions_test PRIVATE stream_test_support)
