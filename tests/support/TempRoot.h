// A temporary root prefix: a TempDir that OMVPN_ROOT (the prefix every path
// of the programs under test is resolved under) points at while the object
// lives. With UserConfig::Inside the per-user preferences (XDG_CONFIG_HOME)
// live in its "config" folder too, so nothing a test writes reaches the real
// system or home folder. The variables get their earlier values back when
// the object goes, also when the test fails.
#pragma once

#include "tests/support/TempDir.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

// Sets one environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : m_name(std::move(name))
    {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        ::setenv(m_name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class TempRoot : public TempDir {
public:
    enum class UserConfig { Untouched, Inside };

    explicit TempRoot(const std::string& prefix = "omvpn-root", UserConfig userConfig = UserConfig::Untouched)
        : TempDir(prefix), m_root("OMVPN_ROOT", path())
    {
        if (userConfig == UserConfig::Inside)
            m_config.emplace("XDG_CONFIG_HOME", file("config"));
    }

private:
    ScopedEnv m_root;
    std::optional<ScopedEnv> m_config;
};

} // namespace testsupport
