#pragma once
// Sorting the library and the QUEUE by a column: stable, by lower-cased texts, with unknown
// values at a fixed end; while a track plays only the QUEUE entries after it move.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/list_state.h"
#include "app/state/playback_state.h"
#include "app/state/sort_state.h"
#include "library/track.h"
#include "library/track_list.h"

namespace qv {


// Less, equivalent or greater by the column; descending is the exact reverse of ascending.
// An unknown key makes every pair equivalent.
std::weak_ordering compare_tracks_by_column(const Track& a, const Track& b, std::string_view key, bool ascending);

// Whether QUEUE entry `a` goes before `b`: entries without a library track never go before
// another, entries with one go before those without, two with tracks go by their tracks.
bool compare_queue_paths_by_column(const TrackList& library, std::string_view a, std::string_view b,
                                   std::string_view key, bool ascending);

// A header click: sorts the list by the key (the same key again reverses the direction).
void sort_list_by_column(ListState& lists, PlaybackState& playback, ListKind list, std::string_view key);

}  // namespace qv
