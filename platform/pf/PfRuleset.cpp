/*
 * Parses rule text in a subset of pf's language into a PfRuleset, line by line. parsePfRules first
 * looks for a macro definition, then has tokenize expand macros and split the line, and a Reader
 * walks the tokens for a "set" option or for parseRule. An option or rule word the parser doesn't
 * know fails the whole text, and the error names the line. Interface names are checked and
 * addresses rewritten here, because PacketFilter puts them into an nft script as text. User names
 * are only stored; their lookup comes later.
 */
#include "platform/pf/PfRuleset.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

namespace OM {

namespace {

// quoted tells a string from a keyword or punctuation that looks the same: a "}" in quotes doesn't
// end a list.
struct Token {
    std::string text;
    bool quoted = false;
};

bool isNameChar(char c)
{
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Splits one line into words, quoted strings and the punctuation "{", "}",
// ",", "=". "$name" is replaced by the macro's value, itself split again,
// as pf expands macros before it reads a rule.
bool tokenize(const std::string& line, const std::map<std::string, std::string>& macros, std::vector<Token>& out,
              std::string& error, int depth = 0)
{
    // Stops macros that refer to themselves, as in a = "$a", which would otherwise recurse without
    // end. The line itself is depth 0, so eight levels of macros expand and the ninth fails.
    if (depth > 8) {
        error = "macros nest too deep";
        return false;
    }
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // Ends only the text being read: inside a macro's value the rest of the value is dropped,
        // and the line that uses the macro goes on.
        if (c == '#')
            break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '{' || c == '}' || c == ',' || c == '=') {
            out.push_back({std::string(1, c), false});
            ++i;
            continue;
        }
        if (c == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                error = "unterminated quote";
                return false;
            }
            out.push_back({line.substr(i + 1, end - i - 1), true});
            i = end + 1;
            continue;
        }
        if (c == '$') {
            size_t end = i + 1;
            while (end < line.size() && isNameChar(line[end]))
                ++end;
            // A "$" without a name looks up the empty name, which is never defined, so it fails as
            // well.
            const std::string name = line.substr(i + 1, end - i - 1);
            const auto it = macros.find(name);
            if (it == macros.end()) {
                error = "macro '" + name + "' not defined";
                return false;
            }
            // The value's tokens are appended as if written in place. With ports = "{ 80, 443 }",
            // the text "port $ports" gives the word port, both braces, the two numbers and the
            // comma, which Reader::list then reads as two items.
            if (!tokenize(it->second, macros, out, error, depth + 1))
                return false;
            i = end;
            continue;
        }
        size_t end = i;
        // The delimiters were handled above, so at least one character is taken here. strchr also
        // matches a NUL byte, which would take none and loop forever; parsePfRules refuses lines
        // with a NUL before they get this far.
        while (end < line.size() && !std::strchr(" \t\r{},=\"#$", line[end]))
            ++end;
        out.push_back({line.substr(i, end - i), false});
        i = end;
    }
    return true;
}

// A cursor over the tokens of one line. It refers to the caller's vector, which must outlive it
// and stay unchanged, since peek and next return pointers into it. Both give null at the end.
class Reader {
public:
    explicit Reader(const std::vector<Token>& tokens) : m_tokens(tokens) {}

    bool atEnd() const { return m_pos >= m_tokens.size(); }
    const Token* peek() const { return atEnd() ? nullptr : &m_tokens[m_pos]; }
    bool peekWord(const char* word) const
    {
        const Token* t = peek();
        return t && !t->quoted && t->text == word;
    }
    bool acceptWord(const char* word)
    {
        if (!peekWord(word))
            return false;
        ++m_pos;
        return true;
    }
    const Token* next() { return atEnd() ? nullptr : &m_tokens[m_pos++]; }

    // One item or a "{ a, b }" list (commas optional).
    bool list(std::vector<Token>& items, std::string& error)
    {
        if (!acceptWord("{")) {
            const Token* t = next();
            if (!t || (!t->quoted && (t->text == "}" || t->text == ","))) {
                error = "value expected";
                return false;
            }
            items.push_back(*t);
            return true;
        }
        for (;;) {
            const Token* t = next();
            if (!t) {
                error = "unterminated list";
                return false;
            }
            if (!t->quoted && t->text == "}")
                break;
            // Commas are skipped without being counted, so "{ a b }" and "{ a,, b }" give the same
            // two items.
            if (!t->quoted && t->text == ",")
                continue;
            if (!t->quoted && t->text == "{") {
                error = "nested list";
                return false;
            }
            items.push_back(*t);
        }
        // An empty list must fail, because empty protocols or ports in a rule mean no restriction
        // at all.
        if (items.empty()) {
            error = "empty list";
            return false;
        }
        return true;
    }

private:
    const std::vector<Token>& m_tokens;
    size_t m_pos = 0;
};

// Takes "any" or a numeric IPv4 or IPv6 address with an optional prefix length. Host names are
// refused, as inet_pton does no lookup.
bool parseAddress(const Token& token, PfAddress& address, std::string& error)
{
    if (!token.quoted && token.text == "any") {
        address = PfAddress();
        return true;
    }
    std::string host = token.text;
    std::string prefix;
    const size_t slash = host.find('/');
    if (slash != std::string::npos) {
        prefix = host.substr(slash + 1);
        host.resize(slash);
    }
    unsigned char bytes[16];
    int family = 0;
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1)
        family = AF_INET;
    else if (inet_pton(AF_INET6, host.c_str(), bytes) == 1)
        family = AF_INET6;
    else {
        error = "not an address: '" + token.text + "'";
        return false;
    }
    // Writing the address back from its bytes gives it one fixed form: "2001:DB8:0::1" becomes
    // "2001:db8::1".
    char canonical[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, bytes, canonical, sizeof canonical);
    address.any = false;
    address.family = family;
    address.text = canonical;
    if (slash != std::string::npos) {
        const int limit = family == AF_INET ? 32 : 128;
        // The length and digit checks come before stoi, so the conversion can neither throw nor
        // overflow. A leading zero is dropped: "/08" is stored as "/8".
        if (prefix.empty() || prefix.size() > 3 || prefix.find_first_not_of("0123456789") != std::string::npos
            || std::stoi(prefix) > limit) {
            error = "bad prefix length: '" + token.text + "'";
            return false;
        }
        address.text += "/" + std::to_string(std::stoi(prefix));
    }
    return true;
}

bool parsePorts(Reader& reader, std::vector<uint16_t>& ports, std::string& error)
{
    std::vector<Token> items;
    if (!reader.list(items, error))
        return false;
    for (const Token& item : items) {
        const std::string& t = item.text;
        // At most five digits reach stoi, and 65535 is the largest value the cast below can keep.
        // Service names and ranges such as "80:90" are refused.
        if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) > 65535) {
            error = "not a port: '" + t + "'";
            return false;
        }
        ports.push_back(static_cast<uint16_t>(std::stoi(t)));
    }
    return true;
}

bool parseEndpoint(Reader& reader, PfAddress& address, std::vector<uint16_t>& ports, std::string& error)
{
    // The address can't be left out: "to port 53" fails with "port" taken as the address, while
    // "to any port 53" is read.
    const Token* t = reader.next();
    if (!t) {
        error = "address expected";
        return false;
    }
    if (!parseAddress(*t, address, error))
        return false;
    if (reader.acceptWord("port"))
        return parsePorts(reader, ports, error);
    return true;
}

const char* const kProtocols[] = {"tcp", "udp", "icmp", "icmp6", "esp", "ah", "gre"};

// The caller has already seen pass or block as the first word, so the first next() can't return
// null. The parts after it are optional but must come in the order used here: "to" before "from"
// leaves "from" unread, and the check for leftover words fails.
bool parseRule(Reader& reader, PfRule& rule, std::string& error)
{
    rule.pass = reader.next()->text == "pass";
    if (reader.acceptWord("in"))
        rule.out = false;
    else if (reader.acceptWord("out"))
        rule.in = false;
    if (reader.acceptWord("on")) {
        const Token* t = reader.next();
        if (!t || !isValidInterfaceName(t->text)) {
            error = "not an interface name";
            return false;
        }
        // pf rules call the loopback interface lo0; on Linux it is lo.
        rule.interfaceName = t->text == "lo0" ? "lo" : t->text;
    }
    if (reader.acceptWord("inet"))
        rule.family = AF_INET;
    else if (reader.acceptWord("inet6"))
        rule.family = AF_INET6;
    if (reader.acceptWord("proto")) {
        std::vector<Token> items;
        if (!reader.list(items, error))
            return false;
        for (const Token& item : items) {
            bool known = false;
            for (const char* p : kProtocols)
                known = known || item.text == p;
            if (!known) {
                error = "unknown protocol '" + item.text + "'";
                return false;
            }
            rule.protocols.push_back(item.text);
        }
    }
    if (!reader.acceptWord("all")) {
        if (reader.acceptWord("from") && !parseEndpoint(reader, rule.from, rule.fromPorts, error))
            return false;
        if (reader.acceptWord("to") && !parseEndpoint(reader, rule.to, rule.toPorts, error))
            return false;
    }
    if (reader.acceptWord("user")) {
        const Token* t = reader.next();
        if (!t || t->text.empty() || (!t->quoted && (t->text == "{" || t->text == "}"))) {
            error = "user name expected";
            return false;
        }
        rule.user = t->text;
    }
    // Leftover words are an error, since ignoring them would change what the rule means: "pass out
    // quick" fails with "unexpected 'quick'".
    if (!reader.atEnd()) {
        error = "unexpected '" + reader.peek()->text + "'";
        return false;
    }
    if ((!rule.fromPorts.empty() || !rule.toPorts.empty())) {
        if (rule.protocols.empty()) {
            error = "ports need proto tcp or udp";
            return false;
        }
        // One protocol without ports is enough to refuse the rule, so "{ tcp, icmp }" with a port
        // fails as a whole.
        for (const std::string& p : rule.protocols)
            if (p != "tcp" && p != "udp") {
                error = "ports need proto tcp or udp";
                return false;
            }
    }
    // Compares only with an explicit inet or inet6. Without one, two addresses of different
    // families pass here, and ruleLine later leaves the rule out.
    for (const PfAddress* a : {&rule.from, &rule.to})
        if (!a->any && rule.family && a->family != rule.family) {
            error = "address family differs from the rule's";
            return false;
        }
    return true;
}

} // namespace

// The name ends up between double quotes in an nft script, so quotes, backslashes, blanks and
// control characters must not pass: they would end the string or break the line.
bool isValidInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > 15 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c <= ' ' || c >= 0x7f || c == '/' || c == ':' || c == '"' || c == '\\' || c == '\'')
            return false;
    return true;
}

bool parsePfRules(const std::string& text, PfRuleset& ruleset, std::string& error)
{
    // After a failure the ruleset holds what was read before the bad line, so it may be used only
    // when the result is true.
    ruleset = PfRuleset();
    std::map<std::string, std::string> macros;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& reason) {
        error = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    // There is no line continuation, so a list must close on the line where it opens. Blank and
    // comment lines count towards the number.
    while (std::getline(lines, line)) {
        ++number;
        if (line.find('\0') != std::string::npos)
            return fail("NUL byte");
        std::vector<Token> tokens;
        std::string reason;
        // A macro definition names its value before any expansion.
        {
            std::vector<Token> raw;
            // With no macros given, a "$name" outside quotes stops this pass with an error that
            // begins with "macro"; it is let through, and the expansion below decides. The tokens
            // before it stay in raw, so a = $b has only two and is refused as a definition.
            // Written as a = "$b", the value is stored as text and expands where a is used.
            if (!tokenize(line, {}, raw, reason) && reason.rfind("macro", 0) != 0)
                return fail(reason);
            if (raw.size() >= 2 && !raw[0].quoted && raw[1].text == "=" && !raw[1].quoted) {
                std::string name = raw[0].text;
                bool valid = !name.empty();
                // These are the characters tokenize takes after "$". A name like my-if could never
                // be used, as "$my-if" looks up "my".
                for (char c : name)
                    valid = valid && isNameChar(c);
                if (!valid || raw.size() != 3)
                    return fail("bad macro definition");
                macros[name] = raw[2].text;
                continue;
            }
        }
        if (!tokenize(line, macros, tokens, reason))
            return fail(reason);
        if (tokens.empty())
            continue;
        Reader reader(tokens);
        if (reader.acceptWord("set")) {
            if (reader.acceptWord("block-policy")) {
                const Token* t = reader.next();
                if (!t || (t->text != "drop" && t->text != "return") || !reader.atEnd())
                    return fail("block-policy is drop or return");
                // Held for the whole ruleset, so it also applies to rules above this line, and the
                // last setting wins.
                ruleset.blockReturn = t->text == "return";
            } else if (reader.acceptWord("ruleset-optimization")) {
                // The word is accepted and dropped; it has no effect on the ruleset.
                if (!reader.next() || !reader.atEnd())
                    return fail("ruleset-optimization takes one word");
            } else if (reader.acceptWord("skip")) {
                std::vector<Token> items;
                // list sets reason when it fails, so an empty one means that "on" is missing or
                // that words are left over.
                if (!reader.acceptWord("on") || !reader.list(items, reason) || !reader.atEnd())
                    return fail(reason.empty() ? "set skip on <interface>" : reason);
                for (const Token& item : items) {
                    if (!isValidInterfaceName(item.text))
                        return fail("not an interface name");
                    ruleset.skipInterfaces.push_back(item.text == "lo0" ? "lo" : item.text);
                }
            } else {
                return fail("unsupported option");
            }
            continue;
        }
        if (!reader.peekWord("pass") && !reader.peekWord("block"))
            return fail("unexpected '" + tokens[0].text + "'");
        PfRule rule;
        // Kept for errors found after parsing: ruleLine names this line when the rule's user is
        // unknown.
        rule.line = number;
        if (!parseRule(reader, rule, reason))
            return fail(reason);
        ruleset.rules.push_back(std::move(rule));
    }
    return true;
}

} // namespace OM
