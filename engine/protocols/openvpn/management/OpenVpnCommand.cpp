/*
 * Holds a command's text with the reply lines gathered for it, and on top of that storage parses
 * remote announcements into host, port and protocol.
 */
#include "engine/protocols/openvpn/management/OpenVpnCommand.h"

#include "common/VELStringUtil.h"

#include <openssl/crypto.h>

namespace {

const std::string kRemotePrefix = ">REMOTE:";

} // namespace

OpenVpnCommand::OpenVpnCommand(std::string text, uint32_t delayMs) : m_text(std::move(text)), m_delayMs(delayMs)
{
}

OpenVpnCommand::~OpenVpnCommand() = default;

bool OpenVpnCommand::addResponseLine(const std::string& line)
{
    m_responseLines.push_back(line);
    return true;
}

void OpenVpnCommand::clear()
{
    // Clearing a string need not erase its characters from memory, so they are overwritten first,
    // while size() still covers them.
    if (!m_text.empty())
        OPENSSL_cleanse(&m_text[0], m_text.size());
    m_text.clear();
    m_responseLines.clear();
}

OpenVpnSecretCommand::~OpenVpnSecretCommand()
{
    clear();
}

bool OpenVpnRemoteCommand::addResponseLine(const std::string& line)
{
    // Stored before any check, so rejected lines also pile up until reset() or clear().
    OpenVpnCommand::addResponseLine(line);
    if (line.compare(0, kRemotePrefix.size(), kRemotePrefix) != 0)
        return false;
    // ">REMOTE:gw,443,tcp-client" yields host gw, port 443 and isTcp true.
    const auto fields = splitString(line.substr(kRemotePrefix.size()), ",");
    if (fields.size() < 3)
        return false;
    host = fields[0];
    port = stringToInt(fields[1]);
    // "tcp", "tcp-client" and "tcp4"/"tcp6" all name TCP.
    isTcp = fields[2].compare(0, 3, "tcp") == 0;
    return true;
}

void OpenVpnRemoteCommand::reset()
{
    m_responseLines.clear();
    m_text.clear();
    host.clear();
    port = 0;
    isTcp = false;
    // Parsing never touches these counters; only this reset does here.
    udpRemoteCount = 0;
    tcpRemoteCount = 0;
}
