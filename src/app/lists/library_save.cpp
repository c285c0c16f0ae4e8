/*
 * Writes the library and the QUEUE unless their file is frozen; a returned error becomes the
 * status text, success leaves it alone.
 */
#include "app/lists/library_save.h"

namespace qv {

void save_music_library(ListState& lists, StatusLine& status, const AppPlatform& platform, bool force) {
    if (lists.library_file_frozen) return;
    if (auto err = save_music_library(platform.library_path(), lists.library, lists.queue, lists.library_revision,
                                      lists.library_save, force))
        status.status_message = *err;
}

}  // namespace qv
