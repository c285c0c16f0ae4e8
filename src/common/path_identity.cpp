#include "common/path_identity.h"

#include <filesystem>
#include <system_error>

namespace qv {

namespace {

// Walks the components of a path the way `paths_equal` counts them.
class Components {
public:
    explicit Components(std::string_view p) : p_(p) {
        if (!p_.empty() && p_[0] == '/') {
            rooted_ = true;
            while (pos_ < p_.size() && p_[pos_] == '/') ++pos_;
        } else {
            // A leading "." is a component of its own ("./a" is not "a").
            std::string_view first = p_.substr(0, p_.find('/'));
            if (first == ".") {
                leading_dot_ = true;
                pos_ = first.size();
            }
        }
    }

    bool rooted() const { return rooted_; }
    bool leading_dot() const { return leading_dot_; }

    // Next component, or an empty view at the end.
    std::string_view next() {
        while (pos_ < p_.size()) {
            while (pos_ < p_.size() && p_[pos_] == '/') ++pos_;
            std::size_t start = pos_;
            while (pos_ < p_.size() && p_[pos_] != '/') ++pos_;
            std::string_view c = p_.substr(start, pos_ - start);
            if (!c.empty() && c != ".") return c;
        }
        return {};
    }

private:
    std::string_view p_;
    std::size_t pos_ = 0;
    bool rooted_ = false;
    bool leading_dot_ = false;
};

}  // namespace

bool paths_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;  // the common case, and byte equality implies component equality
    Components ca(a);
    Components cb(b);
    if (ca.rooted() != cb.rooted() || ca.leading_dot() != cb.leading_dot()) return false;
    while (true) {
        std::string_view x = ca.next();
        std::string_view y = cb.next();
        if (x != y) return false;
        if (x.empty()) return true;
    }
}

std::string path_key(std::string_view path) {
    Components c(path);
    // No component is empty or ".", so neither prefix can come from a plain first component.
    std::string key = c.rooted() ? "/" : c.leading_dot() ? "./" : "";
    key.reserve(path.size());
    bool first = true;
    for (std::string_view part = c.next(); !part.empty(); part = c.next()) {
        if (!first) key += '/';
        key += part;
        first = false;
    }
    return key;
}

namespace {

// An absolute path that a full-path conversion leaves as it is: no empty, "." or ".."
// component and no trailing separator. Most stored and imported paths are of this kind.
bool already_full(std::string_view path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string make_absolute(std::string_view path) {
    if (path.empty()) return std::string(path);
    if (already_full(path)) return std::string(path);
    std::error_code ec;
    std::filesystem::path p{std::string(path)};
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    if (ec) return std::string(path);
    std::string out = abs.lexically_normal().string();
    // lexically_normal keeps a trailing separator as an empty last element; a full-path
    // conversion keeps it too, so leave it.
    return out;
}

void make_absolute_in_place(std::string& path) {
    if (path.empty() || already_full(path)) return;
    path = make_absolute(path);
}

std::string_view path_file_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "/" || name == "." || name == "..") return {};
    return name;
}

}  // namespace qv
