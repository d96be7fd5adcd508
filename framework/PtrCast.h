#pragma once
#include <boost/shared_ptr.hpp>

namespace FB {

// A checked downcast of a shared pointer: empty when the object is of another type.
template <class T, class U>
boost::shared_ptr<T> ptr_cast(const boost::shared_ptr<U>& p) {
    return boost::dynamic_pointer_cast<T>(p);
}

}  // namespace FB
