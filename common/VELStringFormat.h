// VELStringFormat: positional substitution of %1, %2, ... markers.
//
// Each arg() replaces every "%<n>" of the next n, in the way replaceAll does,
// so calls chain: VELStringFormat("%1 and %2").arg("x").arg("y"). A text with
// both %1 and %10 has both touched by the first call, because %1 is also the
// start of %10; callers with ten or more markers must order them accordingly.
#pragma once

#include <string>

class VELStringFormat {
public:
    explicit VELStringFormat(std::string text) : m_text(std::move(text)) {}

    VELStringFormat& arg(const std::string& value);

    const std::string& str() const { return m_text; }
    operator std::string() const { return m_text; }

private:
    int m_counter = 0;
    std::string m_text;
};
