/*
 * Turns a right into a polkit policy file and removes such files again. Installing checks the id,
 * maps the rule to polkit's word for it, escapes the description and writes the finished XML under
 * a name derived from the id. Nothing is written until the id and rule have been accepted.
 * Failures come back as false with a readable reason, and no state is kept between calls.
 */
#include "platform/authorization/PolkitActions.h"

#include "platform/files/ReplacedFile.h"
#include "platform/paths/OmPaths.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace OM {
namespace {

// polkit takes action ids of these characters only.
bool validId(const std::string& id)
{
    // This test alone would let a capital through at the front, but the loop below refuses it:
    // "Tool.run" fails there. A leading '.' or '-' fails here.
    if (id.empty() || id.size() > 255 || !std::isalnum(static_cast<unsigned char>(id.front())))
        return false;
    // A slash is not among the accepted characters, so an id cannot lead path() out of the actions
    // folder.
    for (const char c : id)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '.'
              || c == '-'))
            return false;
    return true;
}

// Works one character at a time on the input, so the ampersands it produces are not escaped again:
// "a<b & c" becomes "a&lt;b &amp; c".
std::string xmlText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // The cast to unsigned keeps UTF-8 bytes, which are 0x80 and above and would be negative
        // in a signed char. Line breaks are dropped, tabs stay.
        default:
            // Control characters have no place in a question on screen.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                out += c;
        }
    }
    return out;
}

} // namespace

std::string PolkitActions::folder()
{
    return OmPaths::underRoot("/usr/share/polkit-1/actions");
}

std::string PolkitActions::path(const std::string& id)
{
    return folder() + "/" + id + ".policy";
}

std::string PolkitActions::implicitAuthorization(const std::string& rule)
{
    if (rule == "authenticate-admin")
        return "auth_admin_keep";
    if (rule == "allow")
        return "yes";
    if (rule == "deny")
        return "no";
    // Empty is the signal for an unknown rule; install refuses it, so no action is written without
    // an answer.
    return std::string();
}

bool PolkitActions::install(const PolkitAction& action, std::string& error)
{
    // Must come first: the id goes unescaped into both the XML and the file name.
    if (!validId(action.id)) {
        error = "not an action id polkit takes: " + action.id;
        return false;
    }
    const std::string implicit = implicitAuthorization(action.rule);
    if (implicit.empty()) {
        error = "no polkit rule for " + action.rule;
        return false;
    }
    const std::string description = xmlText(action.description);
    // The same answer in an active session, an inactive one and none: the
    // right belongs to the request, not to where it comes from.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE policyconfig PUBLIC\n"
                             " \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
                             "<policyconfig>\n"
                             "  <action id=\"" + action.id + "\">\n"
                             "    <description>" + description + "</description>\n"
                             "    <message>" + description + "</message>\n"
                             "    <defaults>\n"
                             "      <allow_any>" + implicit + "</allow_any>\n"
                             "      <allow_inactive>" + implicit + "</allow_inactive>\n"
                             "      <allow_active>" + implicit + "</allow_active>\n"
                             "    </defaults>\n"
                             "  </action>\n"
                             "</policyconfig>\n";
    // The error code overload reports failure without throwing, and a folder that already exists
    // is not a failure.
    std::error_code failed;
    std::filesystem::create_directories(folder(), failed);
    if (failed) {
        error = "cannot make " + folder() + ": " + failed.message();
        return false;
    }
    return replaceFile(path(action.id), text, 0644, error);
}

bool PolkitActions::remove(const std::string& id, std::string& error)
{
    if (!validId(id)) {
        error = "not an action id polkit takes: " + id;
        return false;
    }
    // A file that is already absent counts as removed, so the call can be repeated.
    if (::unlink(path(id).c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + path(id) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace OM
