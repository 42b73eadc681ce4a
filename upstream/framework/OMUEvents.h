// The events the framework tracks: a user interaction, an application
// action and an event that only carries a package (crashes). Each may carry
// a context and one error package.
#pragma once

#include "upstream/framework/OMUErrorPackage.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

class OMUEvent {
public:
    virtual ~OMUEvent() = default;

    // Null removes the context.
    void setContext(const nlohmann::json& context) { m_context = context; }
    // Null removes the package.
    void attachPackage(std::shared_ptr<const OMUErrorPackage> package) { m_package = std::move(package); }

    const nlohmann::json& context() const { return m_context; }
    const std::shared_ptr<const OMUErrorPackage>& package() const { return m_package; }

    // The event's own part of a cached record.
    nlohmann::json toJson() const;

protected:
    virtual const char* kind() const = 0;
    virtual void addFields(nlohmann::json& record) const = 0;

private:
    nlohmann::json m_context;
    std::shared_ptr<const OMUErrorPackage> m_package;
};

class OMUUserInteractionEvent : public OMUEvent {
public:
    // initWithTypeOf:withViewId:forElementId: (no element id: nullopt)
    OMUUserInteractionEvent(std::string type, std::string viewId, std::optional<std::string> elementId);

protected:
    const char* kind() const override { return "interaction"; }
    void addFields(nlohmann::json& record) const override;

private:
    std::string m_type;
    std::string m_viewId;
    std::optional<std::string> m_elementId;
};

class OMUApplicationActionEvent : public OMUEvent {
public:
    // initWithActionId:
    explicit OMUApplicationActionEvent(std::string actionId) : m_actionId(std::move(actionId)) {}

protected:
    const char* kind() const override { return "action"; }
    void addFields(nlohmann::json& record) const override;

private:
    std::string m_actionId;
};

class OMUSimplePackageAttachableEvent : public OMUEvent {
protected:
    const char* kind() const override { return "package"; }
    void addFields(nlohmann::json&) const override {}
};
