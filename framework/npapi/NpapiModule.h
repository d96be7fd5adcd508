#pragma once
#include "framework/abi/NpAbi.h"

namespace FB {
namespace Npapi {

// The browser function table the module was given at initialisation.
class NpapiModule {
public:
    // Keeps a copy of the browser's table (as much of it as the browser has).
    static NPError initialize(const NPNetscapeFuncs* browserFuncs);
    static const NPNetscapeFuncs& browserFuncs();
};

}  // namespace Npapi
}  // namespace FB
