// OMUErrorPackage: error details attached to an event.
//
// Each field keeps only a value of its kind, so a getter tells whether the
// field was set: the code is a string or an integer, category, message and
// stack trace are strings, the context is kept as given (the caller decides
// what it accepts). Anything else leaves the field null ("none").
#pragma once

#include <nlohmann/json.hpp>

class OMUErrorPackage {
public:
    // initWithReason: (null: no reason)
    explicit OMUErrorPackage(const nlohmann::json& reason);

    void setCode(const nlohmann::json& code);
    void setCategory(const nlohmann::json& category);
    void setMessage(const nlohmann::json& message);
    void setStacktrace(const nlohmann::json& stacktrace);
    void setContext(const nlohmann::json& context) { m_context = context; }

    const nlohmann::json& reason() const { return m_reason; }
    const nlohmann::json& code() const { return m_code; }
    const nlohmann::json& category() const { return m_category; }
    const nlohmann::json& message() const { return m_message; }
    const nlohmann::json& stacktrace() const { return m_stacktrace; }
    const nlohmann::json& context() const { return m_context; }

    nlohmann::json toJson() const;

private:
    nlohmann::json m_reason;
    nlohmann::json m_code;
    nlohmann::json m_category;
    nlohmann::json m_message;
    nlohmann::json m_stacktrace;
    nlohmann::json m_context;
};
