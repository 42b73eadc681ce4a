/*
 * The constructor and the checked setters turn a value of the wrong kind into null instead of
 * failing, so a bad value also erases a good one set earlier.
 */
#include "upstream/framework/OMUErrorPackage.h"

namespace {

nlohmann::json stringOrNull(const nlohmann::json& value)
{
    return value.is_string() ? value : nlohmann::json();
}

} // namespace

OMUErrorPackage::OMUErrorPackage(const nlohmann::json& reason) : m_reason(stringOrNull(reason)) {}

void OMUErrorPackage::setCode(const nlohmann::json& code)
{
    // Keeps 404 and "E404"; 4.5 and true become null.
    m_code = code.is_string() || code.is_number_integer() ? code : nlohmann::json();
}

void OMUErrorPackage::setCategory(const nlohmann::json& category)
{
    m_category = stringOrNull(category);
}

void OMUErrorPackage::setMessage(const nlohmann::json& message)
{
    m_message = stringOrNull(message);
}

void OMUErrorPackage::setStacktrace(const nlohmann::json& stacktrace)
{
    m_stacktrace = stringOrNull(stacktrace);
}

nlohmann::json OMUErrorPackage::toJson() const
{
    // Writes all six keys, with null for each field that was not set.
    return {{"reason", m_reason},   {"code", m_code},           {"category", m_category},
            {"message", m_message}, {"stacktrace", m_stacktrace}, {"context", m_context}};
}
