// VELSettingsDelegate: single settings of the product's domain (the
// customization's "BundleId"), for any user, for the programs that carry no
// settings manager: the privileged helper above all.
//
// Typed reads report whether the key holds a value of the asked type (either
// integer width counts as a number; a boolean is only a boolean): a value of
// another type counts as missing, with a warning under "getValue". Writes
// change this process's view at once and reach the file at synchronize().
// getSettingsDelegate() gives the process-wide delegate, made on first use;
// the customization must be loaded before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VELSettingsDelegate {
public:
    virtual ~VELSettingsDelegate();

    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void setInt(const std::string& key, int32_t value) = 0;
    virtual void setInt64(const std::string& key, int64_t value) = 0;
    virtual bool getString(const std::string& key, std::string& value) const = 0;
    virtual bool getInt(const std::string& key, int32_t& value) const = 0;
    virtual bool getInt64(const std::string& key, int64_t& value) const = 0;
    virtual bool getBool(const std::string& key, bool& value) const = 0;
    virtual std::vector<std::string> keys() const = 0;
    virtual void remove(const std::string& key) = 0;
    virtual bool synchronize() = 0;

    // The stored value, or the default when the key holds none of that type.
    static std::string getString(const VELSettingsDelegate& settings, const std::string& key,
                                 const std::string& defaultValue);
    static bool getBool(const VELSettingsDelegate& settings, const std::string& key, bool defaultValue);
    static int64_t getInt64(const VELSettingsDelegate& settings, const std::string& key, int64_t defaultValue);
};

class VELSettingsStorage;

// The delegate over the preferences store.
class VELSettingsPrivate : public VELSettingsDelegate {
public:
    // For the customization's "BundleId"; a customization without it gives a
    // delegate that stores and finds nothing (logged).
    static std::shared_ptr<VELSettingsDelegate> create();
    explicit VELSettingsPrivate(const std::string& domain);
    ~VELSettingsPrivate() override;

    void setString(const std::string& key, const std::string& value) override;
    void setBool(const std::string& key, bool value) override;
    void setInt(const std::string& key, int32_t value) override;
    void setInt64(const std::string& key, int64_t value) override;
    bool getString(const std::string& key, std::string& value) const override;
    bool getInt(const std::string& key, int32_t& value) const override;
    bool getInt64(const std::string& key, int64_t& value) const override;
    bool getBool(const std::string& key, bool& value) const override;
    std::vector<std::string> keys() const override;
    void remove(const std::string& key) override;
    bool synchronize() override;

private:
    std::shared_ptr<VELSettingsStorage> m_storage; // null without a valid domain
};

std::shared_ptr<VELSettingsDelegate> getSettingsDelegate();
