#pragma once
// The panel layout and AUTOMIX preferences, and when they last changed (they are saved once
// they rest).

#include <optional>

#include "app/state/instant.h"
#include "layout/layout_prefs.h"

namespace qv {

struct LayoutState {
    LayoutPrefs layout;
    std::optional<Instant> layout_changed_at;
};

}  // namespace qv
