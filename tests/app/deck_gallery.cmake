# The deck cards in a real window under Xvfb.
qv_add_xvfb_test(app_decks_deck_gallery_under_xvfb app_decks_deck_gallery_test)
