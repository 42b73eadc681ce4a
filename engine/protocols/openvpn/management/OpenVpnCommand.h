// OpenVpnCommand: one management command, queued until it is written, then
// in flight until its final answer arrives. Lines openvpn sends before the
// final answer (a state history, "END") are kept as its response lines.
//
// OpenVpnRemoteCommand: the server's tracker of ">REMOTE:" lines; never
// queued. It keeps the last remote and how many remotes of each protocol
// openvpn was offered since the last reset.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class OpenVpnCommand {
public:
    explicit OpenVpnCommand(std::string text = std::string(), uint32_t delayMs = 0);
    virtual ~OpenVpnCommand();

    // Appends the line to the response lines; true.
    virtual bool addResponseLine(const std::string& line);

    const std::string& text() const { return m_text; }
    uint32_t delayMs() const { return m_delayMs; }
    const std::list<std::string>& responseLines() const { return m_responseLines; }
    // Overwrites the text (the password command wipes its own on release).
    void clear();

protected:
    std::string m_text;
    std::list<std::string> m_responseLines;
    uint32_t m_delayMs;
};

// A command that holds a secret: its text is wiped when the command goes.
class OpenVpnSecretCommand : public OpenVpnCommand {
public:
    using OpenVpnCommand::OpenVpnCommand;
    ~OpenVpnSecretCommand() override;
};

class OpenVpnRemoteCommand : public OpenVpnCommand {
public:
    // Appends the line; for a ">REMOTE:" line with at least three fields also
    // stores host, port and protocol and answers true. Otherwise false, and
    // the remote stays as it was.
    bool addResponseLine(const std::string& line) override;
    // Forgets the lines, the remote and both counters.
    void reset();

    std::string host;
    int port = 0;
    bool isTcp = false;
    int udpRemoteCount = 0;
    int tcpRemoteCount = 0;
};
