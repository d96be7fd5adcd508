/*
 * Wraps a browser object or page function so plug-in code can use it from any thread. The object
 * is never held as a bare pointer: the constructor retains it in the host under a ticket, and each
 * operation passes through onMain, which carries the work to the main thread and looks the ticket
 * up there. On the main thread, arguments go through NPVariantArray, the browser call goes through
 * the host, and takeResult converts the answer and gives its browser memory back. A failed browser
 * call, a released object or a shut-down host raises script_error.
 */
#include "framework/npapi/NPObjectAPI.h"

#include <boost/make_shared.hpp>
#include <vector>

#include "framework/CrossThreadCall.h"
#include "framework/npapi/NpapiBrowserHost.h"

namespace FB {
namespace Npapi {
namespace {

const char* const kReleasedText = "The page object has been released";
const char* const kPageFailedText = "The page function raised an error";

// Arguments for one browser call; what they own is freed when the call is over.
class NPVariantArray {
public:
    // getNPVariant allocates strings and retains objects for the browser; m_filled counts how many
    // entries have been converted so far.
    NPVariantArray(NpapiBrowserHost& host, const VariantList& args) : m_host(host), m_values(args.size()) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            m_host.getNPVariant(&m_values[i], args[i]);
            m_filled = i + 1;
        }
    }
    // Releases every converted argument once the browser call has returned.
    ~NPVariantArray() {
        for (std::size_t i = 0; i < m_filled; ++i)
            m_host.ReleaseVariantValue(&m_values[i]);
    }
    const NPVariant* data() const { return m_values.data(); }
    uint32_t size() const { return static_cast<uint32_t>(m_values.size()); }

private:
    NpapiBrowserHost& m_host;
    std::vector<NPVariant> m_values;
    std::size_t m_filled = 0;
};

// The browser's result is released on both paths, so its strings and object references are given
// back. An object in it is still usable, because the variant made from it holds its own reference
// through the host.
variant takeResult(NpapiBrowserHost& host, NPVariant& result) {
    variant value;
    try {
        value = host.getVariant(&result);
    } catch (...) {
        host.ReleaseVariantValue(&result);
        throw;
    }
    host.ReleaseVariantValue(&result);
    return value;
}

}  // namespace

// holdObject retains the object and returns a ticket. The raw pointer is kept only as identity and
// is never dereferenced here.
NPObjectAPI::NPObjectAPI(NPObject* obj, const boost::shared_ptr<NpapiBrowserHost>& host)
    : m_host(host), m_ticket(host->holdObject(obj)), m_identity(obj) {}

// When the host is already gone, nothing is released here. Off the main thread, dropObject defers
// the release to the main thread.
NPObjectAPI::~NPObjectAPI() {
    if (auto host = m_host.lock()) host->dropObject(m_ticket);
}

// Yields null after host shutdown, which empties the host's held objects, or once the host is
// destroyed.
NPObject* NPObjectAPI::getNPObject() const {
    auto host = m_host.lock();
    return host ? host->findObject(m_ticket) : nullptr;
}

// The first check fails fast before anything is queued. The queued call checks again, because the
// host may shut down while the call waits.
variant NPObjectAPI::onMain(const boost::function<variant(NpapiBrowserHost&, NPObject*)>& fn) const {
    auto host = m_host.lock();
    if (!host || host->isShutDown()) throw script_error(kHostShutDownText);
    // The call holds this object: it is released only when the call is over.
    auto self = shared_from_this();
    // The queued call holds the host only weakly, so a pending call does not keep it alive. self
    // keeps this object, and so its ticket, alive until the call is over.
    boost::weak_ptr<NpapiBrowserHost> weakHost = m_host;
    uint64_t ticket = m_ticket;
    return CrossThreadCall::syncCall(host, [self, weakHost, ticket, fn]() -> variant {
        auto h = weakHost.lock();
        if (!h || h->isShutDown()) throw script_error(kHostShutDownText);
        NPObject* obj = h->findObject(ticket);
        if (!obj) throw script_error(kReleasedText);
        return fn(*h, obj);
    });
}

// A plain Invoke is InvokeThen with an empty after.
variant NPObjectAPI::Invoke(const std::string& name, const VariantList& args) { return InvokeThen(name, args, {}); }

variant NPObjectAPI::InvokeThen(const std::string& name, const VariantList& args,
                                const boost::function<void()>& after) {
    return onMain([name, args, after](NpapiBrowserHost& host, NPObject* obj) -> variant {
        // Inside the one main-thread call, so nothing of the page runs between the
        // function's return and `after`.
        AfterCall then{after};
        NPVariantArray npArgs(host, args);
        NPVariant result;
        result.type = NPVariantType_Void;
        result.value.objectValue = nullptr;
        // An empty name calls the object itself as a function through InvokeDefault.
        bool ok = name.empty()
                      ? host.InvokeDefault(obj, npArgs.data(), npArgs.size(), &result)
                      : host.Invoke(obj, host.GetStringIdentifier(name), npArgs.data(), npArgs.size(), &result);
        // The result stays Void in this case, so there is nothing of it to convert or release.
        if (!ok) throw script_error(kPageFailedText);
        return takeResult(host, result);
    });
}

// Nothing is sent once the host is gone or shut down. Off the main thread, the call is queued with
// a strong reference, so this object lives until the call has run.
void NPObjectAPI::InvokeAsync(const std::string& name, const VariantList& args) {
    auto host = m_host.lock();
    if (!host || host->isShutDown()) return;
    if (host->isMainThread()) {
        JSObject::InvokeAsync(name, args);
        return;
    }
    auto self = boost::static_pointer_cast<NPObjectAPI>(shared_from_this());
    host->ScheduleOnMainThread([self, name, args] { self->JSObject::InvokeAsync(name, args); });
}

// onMain only carries a variant, so the browser's answer is wrapped and then converted back to
// bool.
bool NPObjectAPI::HasMethod(const std::string& name) const {
    return onMain([name](NpapiBrowserHost& host, NPObject* obj) {
               return variant(host.HasMethod(obj, host.GetStringIdentifier(name)));
           })
        .convert_cast<bool>();
}

bool NPObjectAPI::HasProperty(const std::string& name) const {
    return onMain([name](NpapiBrowserHost& host, NPObject* obj) {
               return variant(host.HasProperty(obj, host.GetStringIdentifier(name)));
           })
        .convert_cast<bool>();
}

variant NPObjectAPI::GetProperty(const std::string& name) {
    return onMain([name](NpapiBrowserHost& host, NPObject* obj) -> variant {
        NPVariant result;
        result.type = NPVariantType_Void;
        result.value.objectValue = nullptr;
        if (!host.GetProperty(obj, host.GetStringIdentifier(name), &result))
            throw script_error("Could not read the page property " + name);
        return takeResult(host, result);
    });
}

void NPObjectAPI::SetProperty(const std::string& name, const variant& value) {
    onMain([name, value](NpapiBrowserHost& host, NPObject* obj) -> variant {
        // The value is wrapped in a one-entry array so its string or object reference is released
        // after the call.
        NPVariantArray npValue(host, VariantList{value});
        if (!host.SetProperty(obj, host.GetStringIdentifier(name), npValue.data()))
            throw script_error("Could not set the page property " + name);
        return variant();
    });
}

}  // namespace Npapi
}  // namespace FB
