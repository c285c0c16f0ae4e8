#pragma once
// The bottom bar's status line: the last result, failure or notice of any operation.

#include <string>

namespace qv {

struct StatusLine {
    std::string status_message = "曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。";
};

}  // namespace qv
