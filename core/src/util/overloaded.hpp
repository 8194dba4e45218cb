#pragma once

namespace recorder_core {

// Visitor made of lambdas, one per alternative of a variant.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace recorder_core
