#pragma once
#include <vector>

#include "framework/Variant.h"

namespace FB {

typedef std::vector<variant> VariantList;

// Builds an argument list in one expression: FB::variant_list_of(16) or
// FB::variant_list_of("text")(3).
class variant_list_of {
public:
    variant_list_of() = default;
    template <class T>
    explicit variant_list_of(const T& first) {
        list_.push_back(variant(first));
    }
    template <class T>
    variant_list_of& operator()(const T& next) {
        list_.push_back(variant(next));
        return *this;
    }
    operator VariantList() const { return list_; }

private:
    VariantList list_;
};

}  // namespace FB
