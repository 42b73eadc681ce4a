// VELBypassAppInfo: an application routed outside the tunnel, in the form
// the engine and its clients exchange: the kind's prefix ("t1_" application
// path, "t2_" application id) followed by the value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class VELBypassAppInfo {
public:
    enum Kind : int32_t { KindNone = 0, KindApplicationPath = 1, KindApplicationId = 2 };

    // Empty for a text with neither prefix (logged as a warning).
    static std::shared_ptr<VELBypassAppInfo> createFromIpcFormattedIdentifier(const std::string& identifier);
    // For kinds 1 and 2 the identifier is built; for others it stays empty.
    static std::shared_ptr<VELBypassAppInfo> create(int32_t kind, const std::string& value);

    virtual ~VELBypassAppInfo();

    int32_t getKind() const { return m_kind; }
    const std::string& getValue() const { return m_value; }
    const std::string& getIpcIdentifier() const { return m_ipcIdentifier; }
    bool isValid() const { return m_kind != KindNone && !m_value.empty(); }

private:
    VELBypassAppInfo(std::string ipcIdentifier, std::string value, int32_t kind);

    std::string m_ipcIdentifier;
    std::string m_value;
    int32_t m_kind;
};
