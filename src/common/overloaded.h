#pragma once
// One callable from several lambdas, for `std::visit` over a variant: a type of the variant that
// no lambda takes is a compile error rather than a case dropped in silence.

namespace qv {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace qv
