/*
 * Turns a requirement text into a tree of clauses and judges signature facts against it. compile
 * runs tokenize over the whole text, hands the tokens to a Parser that descends by precedence, and
 * keeps the resulting root in an object it returns as const. isSatisfiedBy then walks that tree
 * through evaluate, which needs nothing but the node and the facts. The first error ends
 * compilation with nullptr and its reason, so a text understood only in part never yields a tree.
 */
#include "platform/codesign/CodeRequirement.h"

#include <cctype>
#include <algorithm>
#include <array>
#include <string_view>

namespace OM {

// kind decides which fields count. And and Or use left and right, which are both set because the
// parser joins only non-null halves; the other kinds are leaves and leave them null.
struct CodeRequirement::Node {
    enum Kind { And, Or, Identifier, AnchorTrusted, LeafField, InfoVersion } kind;
    std::string key;   // leaf field name
    std::string op;    // comparison of an info clause
    std::string value; // string operand
    std::unique_ptr<Node> left, right;
};

namespace {

using Node = CodeRequirement::Node;

// A String's text has its quotes removed and its escapes resolved, so only kind tells a quoted
// "or" from the operator.
struct Token {
    enum Kind { Word, String, Punct, End } kind;
    std::string text;
};

// Deep nesting is no use to a real requirement and would let a hostile text
// exhaust the stack.
constexpr int kMaxDepth = 32;

// Requirements are compiled by peer checks that may still run while the
// process exits: the parser's tables are constants with nothing to destroy.
constexpr std::array<std::string_view, 7> kLeafFieldNames{"subject.CN", "subject.C",  "subject.L", "subject.ST",
                                                           "subject.O",  "subject.OU", "subject.emailAddress"};
constexpr std::array<std::string_view, 5> kComparisons{"=", "<", ">", "<=", ">="};

template <size_t N>
bool isOneOf(const std::array<std::string_view, N>& names, const std::string& text)
{
    return std::find(names.begin(), names.end(), text) != names.end();
}

// On success the list ends with an End token, which Parser relies on to stop without bounds
// checks. On failure the tokens found so far stay in the list and error is set.
bool tokenize(const std::string& text, std::vector<Token>& tokens, std::string& error)
{
    size_t i = 0;
    while (i < text.size()) {
        // The conversion matters: passing a negative char to isspace or isalnum is undefined, and
        // bytes above 127 can be negative.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // The backslash is already consumed, so text[i] is the character it escapes.
                    // The text "a\"b" yields a"b, while \n is an error rather than a plain n.
                    if (i >= text.size() || (text[i] != '"' && text[i] != '\\')) {
                        error = "unsupported escape in string";
                        return false;
                    }
                    d = text[i++];
                }
                value += d;
            }
            if (!closed) {
                error = "unterminated string";
                return false;
            }
            tokens.push_back({Token::String, value});
        } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '=') {
            tokens.push_back({Token::Punct, std::string(1, static_cast<char>(c))});
            ++i;
        } else if (c == '<' || c == '>') {
            std::string op(1, static_cast<char>(c));
            // The two-character operators are recognised only when written together. In "< =" the
            // "<" stands alone, and the clause then fails because "=" comes where the string
            // should be.
            if (i + 1 < text.size() && text[i + 1] == '=')
                op += '=';
            tokens.push_back({Token::Punct, op});
            i += op.size();
        } else if (std::isalnum(c) || c == '_' || c == '.') {
            // The dot belongs to words, so subject.OU arrives as one token and can be looked up
            // whole. A hyphen does not, so a value that has one must be quoted.
            size_t start = i;
            while (i < text.size()) {
                const unsigned char w = static_cast<unsigned char>(text[i]);
                if (!(std::isalnum(w) || w == '_' || w == '.'))
                    break;
                ++i;
            }
            tokens.push_back({Token::Word, text.substr(start, i - start)});
        } else {
            error = std::string("unexpected character '") + static_cast<char>(c) + "'";
            return false;
        }
    }
    tokens.push_back({Token::End, ""});
    return true;
}

// Recursive descent with one token of lookahead. Each rule returns its subtree, or nullptr after
// recording a reason in m_error, and callers pass the nullptr up at once.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    std::unique_ptr<Node> parse(std::string& error)
    {
        auto root = expression(0);
        // Tokens left after a full expression are an error: "anchor trusted anchor trusted" parses
        // its first clause and is refused at the second "anchor". root is still set then, so the
        // test of m_error below is what rejects it.
        if (root && peek().kind != Token::End)
            fail("unexpected '" + peek().text + "'");
        if (!m_error.empty()) {
            error = m_error;
            return nullptr;
        }
        return root;
    }

private:
    const Token& peek() const { return m_tokens[m_pos]; }
    // The position never moves past the final End token, so peek stays within the list however
    // often this is called.
    Token next() { return m_tokens[m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos]; }
    bool isWord(const char* word) const { return peek().kind == Token::Word && peek().text == word; }
    bool isPunct(const char* p) const { return peek().kind == Token::Punct && peek().text == p; }

    // Keeps the first reason, the one nearest the cause. The return value is always nullptr, so a
    // rule can record and leave in one statement.
    std::unique_ptr<Node> fail(const std::string& why)
    {
        if (m_error.empty())
            m_error = why;
        return nullptr;
    }

    bool expectPunct(const char* p)
    {
        if (!isPunct(p)) {
            fail(std::string("expected '") + p + "'");
            return false;
        }
        next();
        return true;
    }

    bool expectString(std::string& value)
    {
        if (peek().kind != Token::String) {
            fail("expected a quoted string");
            return false;
        }
        value = next().text;
        return true;
    }

    static std::unique_ptr<Node> join(Node::Kind kind, std::unique_ptr<Node> l, std::unique_ptr<Node> r)
    {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->left = std::move(l);
        node->right = std::move(r);
        return node;
    }

    std::unique_ptr<Node> expression(int depth)
    {
        // depth counts open parentheses, starting at 0: 32 nested pairs are accepted and the 33rd
        // is refused.
        if (depth > kMaxDepth)
            return fail("requirement nested too deeply");
        auto left = conjunction(depth);
        while (left && isWord("or")) {
            next();
            auto right = conjunction(depth);
            if (!right)
                return nullptr;
            // Chains grow to the left: a or b or c becomes Or(Or(a, b), c), which evaluate visits
            // in written order.
            left = join(Node::Or, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Node> conjunction(int depth)
    {
        auto left = primary(depth);
        // Operands come from primary, so an "or" ends this loop and is left to expression. That
        // turns a or b and c into Or(a, And(b, c)).
        while (left && isWord("and")) {
            next();
            auto right = primary(depth);
            if (!right)
                return nullptr;
            left = join(Node::And, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Node> primary(int depth)
    {
        auto node = std::make_unique<Node>();
        if (isPunct("(")) {
            next();
            // Parentheses leave no node of their own; they only shape the tree. This is the one
            // place where depth grows.
            auto inner = expression(depth + 1);
            if (!inner || !expectPunct(")"))
                return nullptr;
            return inner;
        }
        if (isWord("identifier")) {
            next();
            if (isPunct("="))
                next();
            node->kind = Node::Identifier;
            if (!expectString(node->value))
                return nullptr;
            return node;
        }
        if (isWord("anchor")) {
            next();
            if (!isWord("trusted"))
                return fail("only 'anchor trusted' is supported");
            next();
            node->kind = Node::AnchorTrusted;
            return node;
        }
        if (isWord("certificate")) {
            next();
            if (!isWord("leaf"))
                return fail("only the leaf certificate can be examined");
            next();
            if (!expectPunct("["))
                return nullptr;
            if (peek().kind != Token::Word || !isOneOf(kLeafFieldNames, peek().text))
                return fail("unsupported certificate field '" + peek().text + "'");
            node->kind = Node::LeafField;
            // The key keeps its "subject." prefix, because evaluate looks it up in leafFields as
            // it stands.
            node->key = next().text;
            if (!expectPunct("]") || !expectPunct("=") || !expectString(node->value))
                return nullptr;
            return node;
        }
        if (isWord("info")) {
            next();
            if (!expectPunct("["))
                return nullptr;
            if (!isWord("CFBundleShortVersionString"))
                return fail("unsupported info key '" + peek().text + "'");
            next();
            if (!expectPunct("]"))
                return nullptr;
            // Brackets are Punct tokens as well, so the kind alone does not prove a comparison.
            if (peek().kind != Token::Punct || !isOneOf(kComparisons, peek().text))
                return fail("expected a comparison");
            node->kind = Node::InfoVersion;
            node->op = next().text;
            if (!expectString(node->value))
                return nullptr;
            return node;
        }
        // End has an empty text, so it gets a message of its own instead of an empty pair of
        // quotes.
        if (peek().kind == Token::End)
            return fail("unexpected end of requirement");
        return fail("unsupported clause '" + peek().text + "'");
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    std::string m_error;
};

bool allDigits(const std::string& s)
{
    // An empty component, as in "1..2", is not a number and is compared as text.
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

int compareComponent(const std::string& a, const std::string& b)
{
    if (allDigits(a) && allDigits(b)) {
        // Compare as numbers of any length: drop leading zeros, then the
        // longer number is the larger.
        const std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        // For "00" nothing but zeros is found, so min turns npos into the size and the result is
        // empty. "0" and "00" are therefore equal.
        const std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        // Both have the same length here, so text order is number order. "010" against "9" was
        // settled above: "10" is longer than "9".
        return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    // Reached when at least one side is not all digits. The order is then by character, so "10" is
    // below "9b".
    const int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

// Always returns at least one part: "" gives one empty part, and "1.2." gives "1", "2" and "".
std::vector<std::string> splitVersion(const std::string& v)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = v.find('.', start);
        parts.push_back(v.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

bool evaluate(const Node& node, const SignatureFacts& facts)
{
    switch (node.kind) {
    case Node::And:
        return evaluate(*node.left, facts) && evaluate(*node.right, facts);
    case Node::Or:
        return evaluate(*node.left, facts) || evaluate(*node.right, facts);
    case Node::Identifier:
        return facts.identifier == node.value;
    case Node::AnchorTrusted:
        return facts.anchorTrusted;
    case Node::LeafField: {
        const auto it = facts.leafFields.find(node.key);
        if (it == facts.leafFields.end())
            return false;
        // A field may hold several values; one exact, case-sensitive match is enough.
        for (const auto& value : it->second)
            if (value == node.value)
                return true;
        return false;
    }
    case Node::InfoVersion: {
        // Without this test an empty version would compare below "1", and a "<" clause would hold
        // for a signature that states no version.
        if (facts.version.empty())
            return false;
        const int c = CodeRequirement::compareVersions(facts.version, node.value);
        if (node.op == "=")
            return c == 0;
        if (node.op == "<")
            return c < 0;
        if (node.op == ">")
            return c > 0;
        if (node.op == "<=")
            return c <= 0;
        // Only ">=" is left, since the parser admits no operator beyond the five.
        return c >= 0;
    }
    }
    return false;
}

} // namespace

// Defined here because destroying m_root needs the complete Node, which the header only declares.
CodeRequirement::~CodeRequirement() = default;

std::shared_ptr<const CodeRequirement> CodeRequirement::compile(const std::string& text, std::string& error)
{
    error.clear();
    std::vector<Token> tokens;
    if (!tokenize(text, tokens, error))
        return nullptr;
    // Only the End token is present, so the text was empty or all white space.
    if (tokens.size() == 1) {
        error = "empty requirement";
        return nullptr;
    }
    Parser parser(std::move(tokens));
    auto root = parser.parse(error);
    if (!root)
        return nullptr;
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<CodeRequirement> requirement(new CodeRequirement());
    requirement->m_text = text;
    requirement->m_root = std::move(root);
    return requirement;
}

bool CodeRequirement::isSatisfiedBy(const SignatureFacts& facts) const
{
    return m_root && evaluate(*m_root, facts);
}

int CodeRequirement::compareVersions(const std::string& a, const std::string& b)
{
    const auto x = splitVersion(a);
    const auto y = splitVersion(b);
    const size_t n = std::max(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        // The shorter version is padded with "0": "1.2" equals "1.2.0" and is below "1.2.1". The
        // first component that differs decides.
        const int c = compareComponent(i < x.size() ? x[i] : "0", i < y.size() ? y[i] : "0");
        if (c != 0)
            return c;
    }
    return 0;
}

} // namespace OM
