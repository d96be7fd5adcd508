#pragma once
#include <stdexcept>
#include <string>

namespace FB {

// The one exception that may cross from plug-in code to the page: the bridge turns it
// into a script exception carrying this text.
struct script_error : std::runtime_error {
    explicit script_error(const std::string& text) : std::runtime_error(text) {}
};

// A value that cannot be turned into the type a member expects; the method wrappers
// rethrow it as a script_error naming both types and the argument's position.
struct bad_variant_cast : std::runtime_error {
    bad_variant_cast(const std::string& from_, const std::string& to_)
        : std::runtime_error("Invalid argument conversion from " + from_ + " to " + to_), from(from_), to(to_) {}
    std::string from;
    std::string to;
};

}  // namespace FB
