// VELJsonException: the catalogue's own JSON failure.
//
// It reports a member that a reader requires but that is absent ("Missing
// value name:" directly followed by the member name), and it is what
// createFromData turns every parse or conversion failure into, so a receiver
// needs a single handler for "this message could not be read".
#pragma once

#include <stdexcept>
#include <string>

class VELJsonException : public std::runtime_error {
public:
    explicit VELJsonException(const std::string& message) : std::runtime_error(message) {}
    ~VELJsonException() override = default;

    static VELJsonException missingValue(const std::string& name)
    {
        return VELJsonException("Missing value name:" + name);
    }
};
