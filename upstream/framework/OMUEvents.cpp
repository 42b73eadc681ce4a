/*
 * Builds the event's part of a record: toJson writes what the kinds of event share and calls the
 * subclass's kind and addFields for the rest.
 */
#include "upstream/framework/OMUEvents.h"

nlohmann::json OMUEvent::toJson() const
{
    nlohmann::json record{{"kind", kind()}};
    addFields(record);
    if (!m_context.is_null())
        record["context"] = m_context;
    if (m_package)
        record["package"] = m_package->toJson();
    return record;
}

OMUUserInteractionEvent::OMUUserInteractionEvent(std::string type, std::string viewId,
                                                 std::optional<std::string> elementId)
    : m_type(std::move(type)), m_viewId(std::move(viewId)), m_elementId(std::move(elementId))
{
}

void OMUUserInteractionEvent::addFields(nlohmann::json& record) const
{
    record["type"] = m_type;
    record["viewId"] = m_viewId;
    // Without an element id the key stays in the record with a null value.
    record["elementId"] = m_elementId ? nlohmann::json(*m_elementId) : nlohmann::json();
}

void OMUApplicationActionEvent::addFields(nlohmann::json& record) const
{
    record["actionId"] = m_actionId;
}
