// Records the 3D engine's log records (level, tag, message) while it lives
// and gives the engine its previous callback back afterwards. Records may
// come from the engine's loader threads.
#pragma once

#include "gui/render3d/OM3DLog.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace render3dtest {

struct EngineLogRecord {
    int level;
    std::string tag;
    std::string message;
};

class EngineLogRecorder {
public:
    EngineLogRecorder() : m_previous(om3dLogCallback)
    {
        om3dLogCallback = [records = m_records](OM3DLogLevel level, const char* tag, const char* message) {
            std::lock_guard<std::mutex> lock(records->mutex);
            records->list.push_back({static_cast<int>(level), tag, message});
        };
    }
    ~EngineLogRecorder() { om3dLogCallback = m_previous; }
    EngineLogRecorder(const EngineLogRecorder&) = delete;
    EngineLogRecorder& operator=(const EngineLogRecorder&) = delete;

    std::vector<EngineLogRecord> records() const
    {
        std::lock_guard<std::mutex> lock(m_records->mutex);
        return m_records->list;
    }
    // Records whose message contains `text` (and, when given, of that tag).
    size_t count(const std::string& text, const std::string& tag = std::string()) const
    {
        const auto all = records();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const EngineLogRecord& record) {
            return record.message.find(text) != std::string::npos && (tag.empty() || record.tag == tag);
        }));
    }
    // The first record containing `text`; level -1 when there is none.
    EngineLogRecord find(const std::string& text) const
    {
        for (const auto& record : records()) {
            if (record.message.find(text) != std::string::npos)
                return record;
        }
        return {-1, std::string(), std::string()};
    }
    std::string text() const
    {
        std::string all;
        for (const auto& record : records())
            all += std::to_string(record.level) + " " + record.tag + ": " + record.message + "\n";
        return all;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_records->mutex);
        m_records->list.clear();
    }

private:
    struct Records {
        std::mutex mutex;
        std::vector<EngineLogRecord> list;
    };
    std::shared_ptr<Records> m_records = std::make_shared<Records>();
    OM3DLogCallback m_previous;
};

} // namespace render3dtest
