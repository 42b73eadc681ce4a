// Requests of the engine channel as its sending thread hands them to the
// SDK, answered with the codes a test chooses instead of going to an engine.
#pragma once

#include "gui/controller/IPCManagerGui.h"
#include "sdk/OmVpnIpcData.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace controllertest {

// Requests as the sending thread hands them to the SDK, answered with the
// codes a test sets.
class CapturedRequests {
public:
    struct Answer {
        bool reply = true;
        int errorCode = 0;
        int returnCode = 0;
    };
    void install()
    {
        // The state is shared with the sending thread, which may still be
        // in a request when this object goes.
        IPCManagerGui::instance().setTransportForTesting([state = m_state](const uint8_t* data, size_t size) {
            Answer answer;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->requests.emplace_back(reinterpret_cast<const char*>(data), size);
                answer = state->answerFor ? state->answerFor(state->requests.back()) : state->answer;
            }
            if (!answer.reply)
                return static_cast<OmVpnSDK::OmVpnIpcData*>(nullptr);
            auto* reply = new OmVpnSDK::OmVpnIpcData();
            reply->setErrorCode(static_cast<OmVpnSDK::OmVpnIpcData::IpcErrorCode>(answer.errorCode));
            reply->setReturnCode(answer.returnCode);
            return reply;
        });
    }
    void answerWith(const Answer& answer)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->answer = answer;
    }
    // Answers by the request's bytes.
    void answerWith(std::function<Answer(const std::string& request)> answerFor)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->answerFor = std::move(answerFor);
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->requests;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return std::exchange(m_state->requests, {});
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> requests;
        Answer answer;
        std::function<Answer(const std::string&)> answerFor;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace controllertest
