/*
 * Finds an interface's router and name servers in DHCP client lease files. A lookup checks the
 * name, then tries the interface's own dhclient file, the shared dhclient file and at last the
 * systemd-networkd file, stopping at the first that succeeds. dhclient text is split into tokens
 * before its blocks and statements are interpreted, while networkd text is taken line by line.
 * Both ways keep a list entry only if it parses as an address.
 */
#include "platform/sysconfig/DhcpLease.h"
#include "platform/sysconfig/AddressText.h"

#include "platform/paths/OmPaths.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace OM {

namespace {

std::vector<std::string> addresses(const std::string& list, const char* separators)
{
    std::vector<std::string> found;
    std::string item;
    auto flush = [&] {
        if (isAddressText(item))
            found.push_back(item);
        item.clear();
    };
    for (char c : list) {
        if (std::string(separators).find(c) != std::string::npos)
            flush();
        else
            item += c;
    }
    flush();
    return found;
}

bool readFile(const std::string& path, std::string& text)
{
    std::ifstream file(path);
    if (!file)
        return false;
    std::ostringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    return true;
}

// dhclient's lease file: statements that end in ";", blocks in braces, and
// strings in double quotes with backslash escapes. A string holds what the
// DHCP server chose (a domain name, say), so a ";", a brace or the word
// "option" inside one is text, never syntax.
struct Token {
    enum Kind { Word, String, Mark } kind;
    std::string text;
};

std::vector<Token> dhclientTokens(const std::string& text)
{
    std::vector<Token> tokens;
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
        } else if (c == '#') {
            at = text.find('\n', at);
            if (at == std::string::npos)
                break;
        } else if (c == ';' || c == '{' || c == '}' || c == ',') {
            tokens.push_back({Token::Mark, std::string(1, c)});
            ++at;
        } else if (c == '"') {
            std::string value;
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                // The character after a backslash is taken as it is, so \" stays in the value
                // instead of ending the string.
                if (text[at] == '\\' && at + 1 < text.size())
                    ++at;
                value += text[at];
            }
            // Steps over the closing quote. If the string is never closed this goes one past the
            // end, and the outer loop stops.
            ++at;
            tokens.push_back({Token::String, value});
        } else {
            const size_t end = text.find_first_of(" \t\r\n\v\f;{},\"", at);
            tokens.push_back({Token::Word, text.substr(at, end == std::string::npos ? std::string::npos : end - at)});
            at = end == std::string::npos ? text.size() : end;
        }
    }
    return tokens;
}

bool isMark(const Token& token, char mark)
{
    return token.kind == Token::Mark && token.text[0] == mark;
}

// One statement of a lease block: its interface, or a router or name-server
// list (address words, comma-separated).
void applyStatement(const std::vector<Token>& statement, std::string& interfaceName, DhcpLease& lease)
{
    // Kinds are compared along with texts, so a quoted "interface" is no keyword and an unquoted
    // name is no interface name.
    if (statement.size() >= 2 && statement[0].kind == Token::Word && statement[0].text == "interface" &&
        statement[1].kind == Token::String) {
        interfaceName = statement[1].text;
        return;
    }
    if (statement.size() < 2 || statement[0].kind != Token::Word || statement[0].text != "option" ||
        statement[1].kind != Token::Word)
        return;
    std::vector<std::string> found;
    for (size_t i = 2; i < statement.size(); ++i)
        if (statement[i].kind == Token::Word && isAddressText(statement[i].text))
            found.push_back(statement[i].text);
    // A repeated option replaces the earlier one, even when the new list holds no address.
    if (statement[1].text == "routers")
        lease.router = found.empty() ? "" : found.front();
    else if (statement[1].text == "domain-name-servers")
        lease.dnsServers = found;
}

// dhclient: "lease { interface "eth0"; option routers 10.0.0.1; option
// domain-name-servers 10.0.0.53, 10.0.0.54; ... }", newest last.
bool readDhclient(const std::string& path, const std::string& interfaceName, DhcpLease& lease)
{
    std::string text;
    if (!readFile(path, text))
        return false;
    const std::vector<Token> tokens = dhclientTokens(text);
    bool found = false;
    // Counts the open braces of blocks other than leases, so that a "lease {" nested in one isn't
    // taken for a lease.
    int depth = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (depth > 0 || !(tokens[i].kind == Token::Word && tokens[i].text == "lease" && i + 1 < tokens.size() &&
                           isMark(tokens[i + 1], '{'))) {
            // Outside the lease blocks (another kind of block included).
            depth += isMark(tokens[i], '{') ? 1 : (isMark(tokens[i], '}') && depth > 0 ? -1 : 0);
            continue;
        }
        DhcpLease candidate;
        std::string named;
        std::vector<Token> statement;
        int inner = 0;
        // Starts after "lease" and "{" and stops at the matching "}", which the outer loop then
        // steps over. A nested block raises inner to 1, so its own "}" doesn't end the lease, and
        // its statements are dropped.
        for (i += 2; i < tokens.size() && !(inner == 0 && isMark(tokens[i], '}')); ++i) {
            if (isMark(tokens[i], '{') || isMark(tokens[i], '}')) {
                inner += isMark(tokens[i], '{') ? 1 : -1;
                statement.clear();
            } else if (isMark(tokens[i], ';')) {
                if (inner == 0)
                    applyStatement(statement, named, candidate);
                statement.clear();
            } else {
                statement.push_back(tokens[i]);
            }
        }
        // No break here: later blocks overwrite earlier ones, so the newest lease stays.
        if (named == interfaceName) {
            lease = candidate;
            found = true;
        }
    }
    return found;
}

// systemd-networkd: KEY=value lines; ROUTER and DNS hold blank-separated lists.
bool readNetworkd(const std::string& path, DhcpLease& lease)
{
    std::string text;
    if (!readFile(path, text))
        return false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ROUTER=", 0) == 0) {
            const auto routers = addresses(line.substr(7), " ");
            lease.router = routers.empty() ? "" : routers.front();
        } else if (line.rfind("DNS=", 0) == 0) {
            lease.dnsServers = addresses(line.substr(4), " ");
        }
    }
    // A file that could be read counts as a lease even without router or DNS lines, so callers
    // have to check the fields.
    return true;
}

} // namespace

bool DhcpLease::read(const std::string& interfaceName, DhcpLease& lease)
{
    // Clears the results of an earlier call, so each false return leaves an empty lease.
    lease = DhcpLease();
    // The name becomes part of a file name below, where a "/" would lead to another folder.
    if (interfaceName.empty() || interfaceName.find('/') != std::string::npos || interfaceName.find('"') != std::string::npos)
        return false;
    if (readDhclient(OmPaths::underRoot("/var/lib/dhcp/dhclient." + interfaceName + ".leases"), interfaceName, lease)
        || readDhclient(OmPaths::underRoot("/var/lib/dhcp/dhclient.leases"), interfaceName, lease))
        return true;
    // networkd names its files by interface index; 0 means there is no interface of that name.
    const unsigned index = if_nametoindex(interfaceName.c_str());
    return index != 0 && readNetworkd(OmPaths::underRoot("/run/systemd/netif/leases/" + std::to_string(index)), lease);
}

} // namespace OM
