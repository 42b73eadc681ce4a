#include "tests/support/AccountRoot.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testsupport {

AccountRoot::AccountRoot(const std::string& passwd, const std::string& group, const std::string& shadow)
{
    ::mkdir(file("etc").c_str(), 0755);
    ::mkdir(file("tools").c_str(), 0755);
    const bool written =
        writeFile(file("etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n" + passwd)
        && writeFile(file("etc/group"), "root:x:0:\nnogroup:x:65534:\n" + group)
        && writeFile(file("etc/shadow"), "root:*:19000:0:99999:7:::\n" + shadow)
        && writeFile(file("etc/gshadow"), "root:*::\nnogroup:*::\n")
        && writeFile(file("etc/login.defs"), "USERGROUPS_ENAB yes\n");
    if (!written)
        throw std::runtime_error("cannot write the account files of " + path());
    ::chmod(file("etc/shadow").c_str(), 0640);
    ::chmod(file("etc/gshadow").c_str(), 0640);
    ::setenv("OMVPN_ROOT", path().c_str(), 1);
}

AccountRoot::~AccountRoot()
{
    ::unsetenv("OMVPN_ROOT");
}

std::string AccountRoot::line(const std::string& table, const std::string& name) const
{
    std::istringstream lines(readFile(file("etc/" + table)));
    for (std::string text; std::getline(lines, text);)
        if (text.compare(0, name.size() + 1, name + ":") == 0)
            return text;
    return {};
}

std::string AccountRoot::writeTool(const std::string& name, const std::string& body) const
{
    const std::string tool = file("tools/" + name);
    if (!writeFile(tool, "#!/bin/sh\n" + body + "\n") || ::chmod(tool.c_str(), 0755) != 0)
        throw std::runtime_error("cannot write the tool " + tool);
    return tool;
}

} // namespace testsupport
