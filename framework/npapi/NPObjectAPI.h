#pragma once
#include <boost/function.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>

#include "framework/JSObject.h"
#include "framework/abi/NpAbi.h"

namespace FB {
namespace Npapi {

class NpapiBrowserHost;

// A browser object or page function, as the plug-in holds it. Usable from any thread
// (calls off the main thread are carried there and wait); released on the main thread.
class NPObjectAPI : public JSObject {
public:
    NPObjectAPI(NPObject* obj, const boost::shared_ptr<NpapiBrowserHost>& host);
    ~NPObjectAPI() override;

    bool HasMethod(const std::string& name) const override;
    bool HasProperty(const std::string& name) const override;
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    variant Invoke(const std::string& name, const VariantList& args) override;
    variant InvokeThen(const std::string& name, const VariantList& args, const boost::function<void()>& after) override;
    void InvokeAsync(const std::string& name, const VariantList& args) override;
    const void* identity() const override { return m_identity; }

    // Main thread: the object, or null once the host has let it go.
    NPObject* getNPObject() const;

private:
    variant onMain(const boost::function<variant(NpapiBrowserHost&, NPObject*)>& fn) const;

    boost::weak_ptr<NpapiBrowserHost> m_host;
    uint64_t m_ticket;
    const void* m_identity;
};

}  // namespace Npapi
}  // namespace FB
