// CodeRequirement: a compiled requirement text that a verified signature must
// meet before a file or peer is trusted.
//
// Grammar (the clauses the system writes; anything else fails to compile, so
// an unexpected text never widens trust):
//   expr    := and-expr { "or" and-expr }
//   and-expr:= primary { "and" primary }
//   primary := "(" expr ")"
//            | "identifier" ["="] STRING
//            | "anchor" "trusted"
//            | "certificate" "leaf" "[" "subject." FIELD "]" "=" STRING
//            | "info" "[" "CFBundleShortVersionString" "]" OP STRING
//   FIELD   := CN | C | L | ST | O | OU | emailAddress
//   OP      := = | < | > | <= | >=
//   STRING  := double-quoted, with \" and \\ as the only escapes
// "and" binds tighter than "or". Version comparisons go component by component
// ("1.10" > "1.9"); a missing component counts as 0.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OM {

// What a verified signature states: the facts a requirement is judged on.
struct SignatureFacts {
    std::string identifier;
    std::string version;
    bool anchorTrusted = false;
    // Leaf certificate subject fields, "subject.OU" -> every value it holds.
    std::map<std::string, std::vector<std::string>> leafFields;
};

class CodeRequirement {
public:
    // Compiles a requirement text; nullptr with a reason in error when the
    // text is empty, malformed or uses a clause we do not evaluate.
    static std::shared_ptr<const CodeRequirement> compile(const std::string& text, std::string& error);

    bool isSatisfiedBy(const SignatureFacts& facts) const;
    const std::string& text() const { return m_text; }

    // <0, 0, >0 as a is below, equal to or above b.
    static int compareVersions(const std::string& a, const std::string& b);

    struct Node;
    ~CodeRequirement();

private:
    CodeRequirement() = default;
    std::string m_text;
    std::unique_ptr<Node> m_root;
};

} // namespace OM
