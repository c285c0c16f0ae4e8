#pragma once
// Which column a table is sorted by.

#include <optional>
#include <string>

namespace qv {

enum class ListKind { Library, Queue };

struct SortState {
    std::optional<std::string> key;  // none before the first sort
    bool ascending = true;
};

}  // namespace qv
