/*
 * Turns an application's description into two desktop entry texts, writes them with its icons
 * below the system's shared folders, and takes the same files away again. Installing builds and
 * checks both texts before the first write, then writes the entries, copies the icons size by size
 * and touches the theme's folder last. Removal has only the id to go by: it rebuilds the same
 * paths from it and from the shared list of sizes. No state is kept between calls; a failure comes
 * back as false with a message in the error argument.
 */
#include "platform/desktop/DesktopEntries.h"

#include "common/Log.h"
#include "platform/files/RegularFile.h"
#include "platform/files/ReplacedFile.h"
#include "platform/paths/OmPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace OM {

namespace {

// No icon of ours is near this size; a larger file is not one.
constexpr uint64_t kMaxIconBytes = 4 * 1024 * 1024;

// The id becomes a file name in shared folders, so it must not be able to lead elsewhere: "/" is
// not among the permitted characters, and a leading "." is refused, which rules out ".." and
// hidden files.
bool validId(const std::string& id)
{
    if (id.empty() || id.front() == '.' || id.size() > 255)
        return false;
    // The cast matters because isalnum is undefined for negative values, which a byte of 0x80 or
    // more has where char is signed.
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// A line break would end the value and let the rest pass for a key of its own. Bytes from 0x80 up
// go through, so UTF-8 names are accepted; without the cast they could compare as negative and be
// refused.
bool hasControlCharacter(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A value of type string or localestring: its backslashes escaped, and a
// leading space kept as such.
std::string stringValue(const std::string& text)
{
    std::string value;
    for (const char c : text)
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // This comes after the doubling, or the backslash of "\s" would itself be doubled. Only the
    // first space needs it, as parsers skip blanks after the "=": " a\b" becomes "\sa\\b".
    if (!value.empty() && value.front() == ' ')
        value.replace(0, 1, "\\s");
    return value;
}

// Assigns the text only once all checks have passed, so a refusal leaves the caller's string as it
// was.
bool entryText(const DesktopApplication& application, bool autostart, std::string& text, std::string& error)
{
    if (!validId(application.id)) {
        error = "not an application id: " + application.id;
        return false;
    }
    if (application.program.empty() || application.program.front() != '/') {
        error = "not an absolute program path: " + application.program;
        return false;
    }
    // The id is not in this list because validId has already limited it to characters that need no
    // escaping.
    for (const std::string* value : {&application.name, &application.genericName, &application.comment,
                                     &application.program})
        if (hasControlCharacter(*value)) {
            error = "a control character in an entry's value";
            return false;
        }
    if (application.name.empty()) {
        error = "no name";
        return false;
    }
    std::string exec = DesktopEntries::execArgument(application.program);
    // The log-in arguments are checked just for the autostart entry, so a bad one passes when the
    // menu entry is built and fails here.
    if (autostart)
        for (const std::string& argument : application.autostartArguments) {
            if (hasControlCharacter(argument)) {
                error = "a control character in an argument";
                return false;
            }
            exec += " " + DesktopEntries::execArgument(argument);
        }
    text = "[Desktop Entry]\nType=Application\nVersion=1.4\nName=" + stringValue(application.name) + "\n";
    if (!application.genericName.empty())
        text += "GenericName=" + stringValue(application.genericName) + "\n";
    if (!application.comment.empty())
        text += "Comment=" + stringValue(application.comment) + "\n";
    text += "Icon=" + application.id + "\n";
    // Desktops leave out an entry whose program is gone (an application
    // removed without its entries).
    text += "TryExec=" + stringValue(application.program) + "\n";
    // Docks and task switchers tie a window to its entry by the window's
    // class (WM_CLASS), whose instance name toolkits take from the program's
    // file.
    text += "StartupWMClass=" + stringValue(std::filesystem::path(application.program).filename().string()) + "\n";
    // The exec string is complete as it stands: execArgument has already applied stringValue, and
    // a second pass would double its backslashes again.
    text += "Exec=" + exec + "\nTerminal=false\n";
    if (autostart)
        // Started at log-in, never offered in a menu of its own.
        text += "NoDisplay=true\n";
    else
        text += "Categories=Network;\n";
    return true;
}

bool makeFolder(const std::string& folder, std::string& error)
{
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    // The error code decides, not the return value, which is also false when the folder already
    // exists.
    if (failed) {
        error = "cannot make " + folder + ": " + failed.message();
        return false;
    }
    return true;
}

// Serves the icons as well as the entries. The parent folder is made first because the theme may
// not have one for a given size yet.
bool writeEntry(const std::string& path, const std::string& text, std::string& error)
{
    return makeFolder(std::filesystem::path(path).parent_path().string(), error)
        && replaceFile(path, text, 0644, error);
}

// Removes the file or link at `path` (never what a link names); nothing
// there is no failure, a folder there is.
bool removeFile(const std::string& path, std::string& error)
{
    // ENOENT also covers a missing parent folder, so removing what was never installed succeeds.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
}

// Icon caches are valid while they are newer than the theme's folder.
void touchTheme()
{
    ::utimensat(AT_FDCWD, OmPaths::hicolorIconsFolder().c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

} // namespace

const std::vector<int>& DesktopEntries::iconSizes()
{
    // Installation and removal walk this same list. Dropping a size here would leave icons of that
    // size from an earlier installation behind.
    static const std::vector<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256};
    return sizes;
}

std::string DesktopEntries::menuEntryPath(const std::string& id)
{
    // The path functions check nothing; install and remove validate the id before they use a path.
    return OmPaths::desktopApplicationsFolder() + "/" + id + ".desktop";
}

std::string DesktopEntries::autostartEntryPath(const std::string& id)
{
    return OmPaths::desktopAutostartFolder() + "/" + id + ".desktop";
}

std::string DesktopEntries::iconPath(const std::string& id, int size)
{
    const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
    return OmPaths::hicolorIconsFolder() + "/" + dimensions + "/apps/" + id + ".png";
}

bool DesktopEntries::menuEntry(const DesktopApplication& application, std::string& text, std::string& error)
{
    return entryText(application, false, text, error);
}

bool DesktopEntries::autostartEntry(const DesktopApplication& application, std::string& text, std::string& error)
{
    return entryText(application, true, text, error);
}

// Applies three layers in the reverse of the order a reader undoes them: "%" doubled, then
// quoting, then string escapes. For example a$b is quoted as "a\$b" and stored as "a\\$b", while a
// lone backslash ends up as four between the quotes.
std::string DesktopEntries::execArgument(const std::string& argument)
{
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    static const std::string escapedInQuotes = "\"`$\\";
    std::string plain;
    for (const char c : argument)
        plain += c == '%' ? std::string("%%") : std::string(1, c);
    std::string quoted = plain;
    // An empty argument must be quoted too, or it would vanish from the command line. "%" is not
    // reserved, so 100% becomes 100%% without quotes.
    if (plain.empty() || plain.find_first_of(reserved) != std::string::npos) {
        quoted = "\"";
        for (const char c : plain) {
            if (escapedInQuotes.find(c) != std::string::npos)
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    return stringValue(quoted);
}

// Nothing is undone when a later step fails: files written up to then stay, and remove can take
// them away by the id.
bool DesktopEntries::install(const DesktopApplication& application, std::string& error)
{
    std::string menu;
    std::string autostart;
    if (!menuEntry(application, menu, error) || !autostartEntry(application, autostart, error))
        return false;
    if (!writeEntry(menuEntryPath(application.id), menu, error)
        || !writeEntry(autostartEntryPath(application.id), autostart, error))
        return false;
    for (const int size : iconSizes()) {
        const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
        const std::string source = application.iconsFolder + "/" + dimensions + "/apps/" + application.iconFile + ".png";
        const RegularFile icon = RegularFile::open(source, kMaxIconBytes);
        // A missing source is the one refusal tolerated; an oversized or irregular file ends the
        // installation.
        if (icon.refusal() == RegularFile::Refusal::Missing) {
            OM::Log(OM::LogWarning, "DesktopEntries::install") << "No icon of size " << size << " at " << source;
            continue;
        }
        std::string bytes;
        if (!icon.ok() || !icon.readAll(bytes, error)) {
            // The message has two sources: readAll fills the error argument when the file opened
            // but could not be read, otherwise the refusal's own text is used.
            error = "cannot read " + source + ": " + (icon.ok() ? error : icon.error());
            return false;
        }
        // The source is named by iconFile, the copy by the id, which is the name the entry's Icon
        // key asks for.
        const std::string target = iconPath(application.id, size);
        if (!writeEntry(target, bytes, error))
            return false;
    }
    touchTheme();
    return true;
}

bool DesktopEntries::remove(const std::string& id, std::string& error)
{
    if (!validId(id)) {
        error = "not an application id: " + id;
        return false;
    }
    // A failure does not stop the rest: each remaining file is still tried, and the error ends up
    // holding the last failure.
    bool ok = removeFile(menuEntryPath(id), error);
    std::string failed;
    if (!removeFile(autostartEntryPath(id), failed)) {
        ok = false;
        error = failed;
    }
    for (const int size : iconSizes())
        if (!removeFile(iconPath(id, size), failed)) {
            ok = false;
            error = failed;
        }
    touchTheme();
    return ok;
}

} // namespace OM
