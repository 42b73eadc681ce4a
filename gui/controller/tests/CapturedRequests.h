// Requests of the engine channel as its sending thread hands them to the
// SDK, answered with the codes a test chooses instead of going to an engine.
#pragma once

#include "gui/controller/IPCManagerGui.h"
#include "sdk/OmVpnIpcData.h"

#include <functional>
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
        IPCManagerGui::instance().setTransportForTesting([this](const uint8_t* data, size_t size) {
            Answer answer;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.emplace_back(reinterpret_cast<const char*>(data), size);
                answer = m_answerFor ? m_answerFor(m_requests.back()) : m_answer;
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
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
    }
    // Answers by the request's bytes.
    void answerWith(std::function<Answer(const std::string& request)> answerFor)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answerFor = std::move(answerFor);
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_requests, {});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    Answer m_answer;
    std::function<Answer(const std::string&)> m_answerFor;
};

} // namespace controllertest
