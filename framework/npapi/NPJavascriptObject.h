#pragma once
#include <boost/weak_ptr.hpp>

#include "framework/JSAPI.h"
#include "framework/abi/NpAbi.h"

namespace FB {
namespace Npapi {

class NpapiBrowserHost;

// The NPObject through which the page scripts one of the plug-in's objects.
struct NPJavascriptObject : NPObject {
    static NPClass npClass;
    static bool isWrapper(const NPObject* obj) { return obj && obj->_class == &npClass; }

    boost::weak_ptr<NpapiBrowserHost> host;
    JSAPIPtr api;                // let go when the host shuts down
    const JSAPI* key = nullptr;  // the host's cache key
};

}  // namespace Npapi
}  // namespace FB
