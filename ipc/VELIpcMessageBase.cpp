/*
 * Turns message documents into JSON text and received bytes into event objects. Serializing goes
 * through storeSerialized, which keeps the text in the message and returns a pointer into it, good
 * only until the message is serialized again, changed through these helpers or destroyed.
 * Receiving goes through createFromData, which picks the event class by the key it finds. Requests
 * also carry a user id from a provider shared by the whole process, which has to be set before
 * they are built.
 */
#include "ipc/VELIpcMessageBase.h"

#include "common/Log.h"
#include "ipc/VELIpcMessageCatalogue.h"
#include "ipc/VELJsonException.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace {

VELIpcUserIdProvider& userIdProvider()
{
    // Built on first use, so the setter works even during static initialization of another source.
    static VELIpcUserIdProvider provider;
    return provider;
}

} // namespace

void setIpcUserIdProvider(VELIpcUserIdProvider provider) { userIdProvider() = std::move(provider); }

std::string ipcUserId()
{
    // Without a provider the id is empty, and the key is still written.
    const auto& provider = userIdProvider();
    return provider ? provider() : std::string();
}

// A message class that does not override this reports null and length 0.
const char* VELIpcMessageBase::serializeAsRequest(size_t& length)
{
    length = 0;
    return nullptr;
}

const char* VELIpcMessageBase::serializeAsEvent(size_t& length)
{
    length = 0;
    return nullptr;
}

int VELIpcMessageBase::messageType() const { return 0; }

std::shared_ptr<nlohmann::json> VELIpcMessageBase::createRequestDocument()
{
    // This invalidates the pointer returned by an earlier serialization.
    m_serialized.clear();
    auto document = std::make_shared<nlohmann::json>();
    addSenderUserId(*document);
    return document;
}

void VELIpcMessageBase::addSenderUserId(nlohmann::json& document)
{
    document[VELIpcMessageCatalogue::kSentFromUserId] = ipcUserId();
}

const char* VELIpcMessageBase::storeSerialized(const nlohmann::json& document, size_t& length)
{
    m_serialized.clear();
    // Set before the attempt, so a failure returns null together with length 0.
    length = 0;
    try {
        // Strict UTF-8: a text the peer could not read as UTF-8 must not leave
        // this process, and the failure must not leave this function either.
        m_serialized = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& e) {
        m_serialized.clear();
        OMLOG(OM::LogError) << "message type " << messageType() << " not serialized: " << e.what();
        return nullptr;
    }
    length = m_serialized.size();
    return m_serialized.data();
}

std::shared_ptr<VELIpcMessageBase> VELIpcMessageBase::createFromData(const void* data, size_t size)
{
    if (data == nullptr || size == 0) {
        OMLOG(OM::LogDebug) << "no data";
        return nullptr;
    }
    const char* begin = static_cast<const char*>(data);
    try {
        // Strict: no comments, no trailing content.
        const auto document = nlohmann::json::parse(begin, begin + size, nullptr, true, false);
        if (!document.is_object()) {
            OMLOG(OM::LogWarning) << "not a JSON object: " << document.type_name();
            return nullptr;
        }
        // The first key in search order wins if a document holds several; keys outside the order
        // are ignored.
        for (const auto& entry : VELIpcMessageCatalogue::eventSearchOrder()) {
            if (document.contains(entry.key))
                return entry.create(document);
        }
        OMLOG(OM::LogWarning) << "no event key in message";
        return nullptr;
    } catch (const VELJsonException& e) {
        // Rethrown as it is, while the handler below turns library errors into this type, so
        // callers meet one exception type for bad JSON.
        OMLOG(OM::LogWarning) << "invalid message: " << e.what();
        throw;
    } catch (const std::exception& e) {
        OMLOG(OM::LogWarning) << "invalid message: " << e.what();
        throw VELJsonException(e.what());
    }
}
