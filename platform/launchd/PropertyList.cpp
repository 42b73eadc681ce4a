/*
 * Converts between PlistValue trees, XML text and files. Writing walks the tree recursively;
 * reading lets expat call a Builder, which assembles the tree from a stack of open elements and
 * stops at the first error. The file functions wrap these two: readFile checks the opened file and
 * its size before decoding, and writeFile encodes into a temporary file that is then renamed into
 * place. In decode and readFile the caller's root is assigned only once the whole document has
 * been accepted.
 */
#include "platform/launchd/PropertyList.h"

#include "platform/prefs/PrefFileCodec.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace OM {

namespace {

// Shared empty containers, so that the accessors returning references have something lasting to
// refer to when the type does not match.
const PlistValue::Bytes kNoBytes;
const PlistValue::Array kNoArray;
const PlistValue::Dictionary kNoDictionary;

// Replaces the three characters that would disturb element content. Going through the input one
// character at a time keeps the ampersands of the replacements from being escaped again.
void escapeText(std::string& out, const std::string& text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

// Writes one value with its line break, `indent` tabs deep, and calls itself for the children of
// containers.
void encodeValue(std::string& out, const PlistValue& value, int indent)
{
    const std::string pad(static_cast<size_t>(indent), '\t');
    out += pad;
    switch (value.type()) {
    case PlistValue::Type::String:
        out += "<string>";
        escapeText(out, value.asString());
        out += "</string>\n";
        break;
    case PlistValue::Type::Integer:
        out += "<integer>" + std::to_string(value.asInteger()) + "</integer>\n";
        break;
    case PlistValue::Type::Real: {
        std::ostringstream text;
        // 17 significant digits are enough to bring any finite double back unchanged, where the
        // default of 6 would lose digits; 0.1 is written as 0.10000000000000001.
        text.precision(17);
        text << value.asReal();
        out += "<real>" + text.str() + "</real>\n";
        break;
    }
    case PlistValue::Type::Boolean:
        out += value.asBoolean() ? "<true/>\n" : "<false/>\n";
        break;
    case PlistValue::Type::Date:
        out += "<date>";
        escapeText(out, value.asString());
        out += "</date>\n";
        break;
    case PlistValue::Type::Data:
        out += "<data>" + PrefFileCodec::base64Encode(value.asData()) + "</data>\n";
        break;
    case PlistValue::Type::Array:
        // An empty container takes the short form, which the reader takes back because expat
        // reports it as a start followed by an end.
        if (value.asArray().empty()) {
            out += "<array/>\n";
            break;
        }
        out += "<array>\n";
        for (const PlistValue& item : value.asArray())
            encodeValue(out, item, indent + 1);
        out += pad + "</array>\n";
        break;
    case PlistValue::Type::Dictionary:
        if (value.asDictionary().empty()) {
            out += "<dict/>\n";
            break;
        }
        out += "<dict>\n";
        for (const auto& [key, item] : value.asDictionary()) {
            // The key stands one tab deeper than its dictionary, level with the value that
            // encodeValue writes at indent + 1.
            out += pad + "\t<key>";
            escapeText(out, key);
            out += "</key>\n";
            encodeValue(out, item, indent + 1);
        }
        out += pad + "</dict>\n";
        break;
    }
}

// Builds the value tree from expat's events. Containers wait on a stack;
// a finished value goes into the container on top (after its key, for a
// dictionary) or becomes the root.
struct Builder {
    // One open element. Scalars and keys collect `text`, arrays and dictionaries fill `container`,
    // and a dictionary also holds the key that waits for its value. `hasKey` is separate from
    // `pendingKey` because an empty key is legal.
    struct Frame {
        std::string element;
        std::string text;
        PlistValue container;
        std::string pendingKey;
        bool hasKey = false;
    };
    // Borrowed: decode creates the parser and frees it. It must be set before parsing, as fail()
    // stops it.
    XML_Parser parser = nullptr;
    std::vector<Frame> stack;
    bool sawPlist = false;
    bool plistClosed = false;
    bool hasRoot = false;
    PlistValue root;
    std::string error;

    // Keeps the first reason, since later ones would merely follow from it.
    void fail(const std::string& why)
    {
        if (error.empty())
            error = why;
        // Makes XML_Parse return an error and rules out resuming. Expat may still deliver some
        // callbacks after this, which is why start, end and characters begin by testing `error`.
        XML_StopParser(parser, XML_FALSE);
    }

    // Elements that hold text and no children. A key counts as one, so its text is gathered in the
    // same way.
    static bool isScalar(const std::string& name)
    {
        return name == "string" || name == "integer" || name == "real" || name == "true" || name == "false"
            || name == "date" || name == "data" || name == "key";
    }

    // Checks that the element may stand here and opens a frame for it. Because these checks refuse
    // misplaced elements, end() can rely on the shape of the stack.
    void start(const std::string& name)
    {
        if (!error.empty())
            return;
        // The outer plist element gets no frame, so an empty stack inside it means the level of
        // the root value.
        if (!sawPlist) {
            if (name != "plist")
                return fail("the document is not a property list (root element <" + name + ">)");
            sawPlist = true;
            return;
        }
        if (plistClosed || (stack.empty() && hasRoot))
            return fail("more than one value in the property list");
        if (!stack.empty() && isScalar(stack.back().element))
            return fail("element <" + name + "> inside <" + stack.back().element + ">");
        // The stack counts each open element, scalars included: with 64 open, the next one is
        // refused. This also bounds the recursion when a decoded tree is encoded or destroyed.
        if (static_cast<int>(stack.size()) >= PropertyList::kMaxDepth)
            return fail("property list nested too deeply");
        if (!isScalar(name) && name != "array" && name != "dict")
            return fail("unknown element <" + name + ">");
        // A key must sit directly in a dictionary that is not already waiting for a value, so two
        // keys in a row are refused.
        if (name == "key" && (stack.empty() || stack.back().element != "dict" || stack.back().hasKey))
            return fail("<key> outside a dictionary or without a value");
        if (name != "key" && !stack.empty() && stack.back().element == "dict" && !stack.back().hasKey)
            return fail("dictionary value <" + name + "> without a key");
        Frame frame;
        frame.element = name;
        // The container gets its type now, so an element that closes without children still yields
        // an empty array or dictionary instead of the default empty string.
        if (name == "array")
            frame.container = PlistValue(PlistValue::Array());
        else if (name == "dict")
            frame.container = PlistValue(PlistValue::Dictionary());
        stack.push_back(std::move(frame));
    }

    // Converts the collected text according to the element's name. False means that fail() has
    // already recorded the reason.
    bool scalar(const Frame& frame, PlistValue& value)
    {
        const std::string& name = frame.element;
        const std::string& text = frame.text;
        if (name == "string") {
            value = PlistValue(text);
        } else if (name == "true" || name == "false") {
            // Even blank text counts here; the two boolean elements must be entirely empty.
            if (!text.empty())
                return fail("text inside <" + name + "/>"), false;
            value = PlistValue(name == "true");
        } else if (name == "integer") {
            errno = 0;
            char* end = nullptr;
            const long long number = std::strtoll(text.c_str(), &end, 10);
            // The whole text must be used up: "12x" stops at the x and is refused. A number beyond
            // 64 bits sets errno, which was cleared above so that an older error is not mistaken
            // for this one.
            if (text.empty() || errno != 0 || *end != '\0')
                return fail("not an integer: \"" + text + "\""), false;
            value = PlistValue(static_cast<int64_t>(number));
        } else if (name == "real") {
            errno = 0;
            char* end = nullptr;
            const double number = std::strtod(text.c_str(), &end);
            // strtod also reads words such as "inf" and "nan", hence the extra test for a finite
            // number.
            if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(number))
                return fail("not a real number: \"" + text + "\""), false;
            value = PlistValue(number);
        } else if (name == "date") {
            value = PlistValue::date(text);
        } else if (name == "data") {
            // Encoded bytes may be wrapped and indented over several lines, so layout characters
            // are dropped before decoding.
            std::string compact;
            for (char c : text)
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    compact += c;
            PlistValue::Bytes bytes;
            if (!PrefFileCodec::base64Decode(compact, bytes))
                return fail("malformed <data>"), false;
            value = PlistValue::data(std::move(bytes));
        }
        return true;
    }

    // Closes the innermost element and hands its value to the parent, or makes it the root when
    // there is none.
    void end(const std::string& name)
    {
        if (!error.empty())
            return;
        // Expat has already matched the tags, so with no frame open this is the end of the outer
        // plist element.
        if (stack.empty()) {
            if (name == "plist") {
                plistClosed = true;
                if (!hasRoot)
                    fail("empty property list");
            }
            return;
        }
        // Taken off the stack first, so that stack.back() below is the parent.
        Frame frame = std::move(stack.back());
        stack.pop_back();
        if (name == "key") {
            // A parent surely exists, because start() admits a key only inside a dictionary.
            stack.back().pendingKey = frame.text;
            stack.back().hasKey = true;
            return;
        }
        PlistValue value;
        if (name == "array" || name == "dict") {
            // The dictionary closes while its last key still waits.
            if (frame.hasKey)
                return fail("key \"" + frame.pendingKey + "\" without a value");
            value = std::move(frame.container);
        } else if (!scalar(frame, value)) {
            return;
        }
        if (stack.empty()) {
            root = std::move(value);
            hasRoot = true;
            return;
        }
        Frame& parent = stack.back();
        if (parent.element == "array") {
            // asArray() and asDictionary() give const references, so the container is copied,
            // extended and put back.
            auto items = parent.container.asArray();
            items.push_back(std::move(value));
            parent.container = PlistValue(std::move(items));
        } else {
            auto entries = parent.container.asDictionary();
            // A repeated key replaces the earlier value, so the last one counts.
            entries[parent.pendingKey] = std::move(value);
            parent.container = PlistValue(std::move(entries));
            // Cleared so that the next child of the dictionary has to be a key again.
            parent.hasKey = false;
            parent.pendingKey.clear();
        }
    }

    // Expat may deliver one run of text in several calls, for example around an entity such as the
    // one for an ampersand, so the pieces are appended and converted only in end().
    void characters(const char* data, int length)
    {
        if (!error.empty())
            return;
        const std::string text(data, static_cast<size_t>(length));
        if (!stack.empty() && isScalar(stack.back().element)) {
            stack.back().text += text;
            return;
        }
        // Between elements only layout may stand.
        if (text.find_first_not_of(" \t\r\n") != std::string::npos)
            fail("text outside a value");
    }
};

// Expat takes plain functions, so these callbacks recover the Builder from the user data and pass
// the event on. Attributes are ignored, the plist version among them.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**)
{
    static_cast<Builder*>(data)->start(name);
}

void XMLCALL onEnd(void* data, const XML_Char* name)
{
    static_cast<Builder*>(data)->end(name);
}

void XMLCALL onText(void* data, const XML_Char* text, int length)
{
    static_cast<Builder*>(data)->characters(text, length);
}

// Refuses at the declaration, before a reference could be expanded. The entities built into XML
// need no declaration and still work.
void XMLCALL onEntityDeclaration(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*)
{
    static_cast<Builder*>(data)->fail(std::string("entity declaration \"") + name + "\" refused");
}

} // namespace

// Also answers for a date, which is stored as its text; call is() first where the two must be told
// apart.
std::string PlistValue::asString(const std::string& fallback) const
{
    return (m_type == Type::String || m_type == Type::Date) ? std::get<std::string>(m_value) : fallback;
}

// No conversion takes place: a real such as 3.0 gives the fallback.
int64_t PlistValue::asInteger(int64_t fallback) const
{
    return m_type == Type::Integer ? std::get<int64_t>(m_value) : fallback;
}

double PlistValue::asReal(double fallback) const
{
    return m_type == Type::Real ? std::get<double>(m_value) : fallback;
}

bool PlistValue::asBoolean(bool fallback) const
{
    return m_type == Type::Boolean ? std::get<bool>(m_value) : fallback;
}

// The reference points into this value, or to a shared empty container, and must not outlive the
// value.
const PlistValue::Bytes& PlistValue::asData() const
{
    return m_type == Type::Data ? std::get<Bytes>(m_value) : kNoBytes;
}

const PlistValue::Array& PlistValue::asArray() const
{
    return m_type == Type::Array ? std::get<Array>(m_value) : kNoArray;
}

const PlistValue::Dictionary& PlistValue::asDictionary() const
{
    return m_type == Type::Dictionary ? std::get<Dictionary>(m_value) : kNoDictionary;
}

// The pointer refers to the entry inside this value's own map, so it is valid only while the value
// lives and is not changed.
const PlistValue* PlistValue::find(const std::string& key) const
{
    if (m_type != Type::Dictionary)
        return nullptr;
    const auto& entries = std::get<Dictionary>(m_value);
    const auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

// Dictionaries are sorted maps, so equal trees give identical text whatever the order of
// insertion.
std::string PropertyList::encode(const PlistValue& root)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    encodeValue(out, root, 0);
    out += "</plist>\n";
    return out;
}

bool PropertyList::decode(const std::string& text, PlistValue& root, std::string& error)
{
    // Tested before parsing, which also keeps the length within the int that XML_Parse takes.
    if (text.size() > kMaxFileSize) {
        error = "property list too large";
        return false;
    }
    Builder builder;
    // An encoding named here overrides the one the document declares, so the bytes are read as
    // UTF-8 in any case.
    builder.parser = XML_ParserCreate("UTF-8");
    if (!builder.parser) {
        error = "cannot create an XML parser";
        return false;
    }
    XML_SetUserData(builder.parser, &builder);
    XML_SetElementHandler(builder.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(builder.parser, onText);
    XML_SetEntityDeclHandler(builder.parser, onEntityDeclaration);
    // The text is passed whole and marked as final, so a document that breaks off is an error and
    // not a wait for more input.
    const XML_Status status = XML_Parse(builder.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    // A stop through fail() also ends in an error status; its own reason is kept, as it says more
    // than expat's. The line number has to be read before the parser is freed.
    if (status != XML_STATUS_OK && builder.error.empty()) {
        builder.error = std::string("malformed XML at line ") + std::to_string(XML_GetCurrentLineNumber(builder.parser))
            + ": " + XML_ErrorString(XML_GetErrorCode(builder.parser));
    }
    XML_ParserFree(builder.parser);
    if (builder.error.empty() && (!builder.sawPlist || !builder.plistClosed || !builder.hasRoot))
        builder.error = "no property list in the document";
    if (!builder.error.empty()) {
        error = builder.error;
        return false;
    }
    root = std::move(builder.root);
    return true;
}

bool PropertyList::readFile(const std::string& path, PlistValue& root, std::string& error, bool rootOwned)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the check for a
    // regular file then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return false;
    }
    // Mode 0644 passes, 0664 and 0646 do not.
    if (rootOwned && (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        ::close(fd);
        error = path + " is owned by another user than root, or writable by others";
        return false;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // The message is built before the close, which could change errno.
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        // Counted on the bytes read instead of the size fstat reported, so a file that grows
        // meanwhile is caught too. At most one buffer beyond the limit is held.
        if (text.size() > kMaxFileSize) {
            ::close(fd);
            error = path + " is larger than a property list may be";
            return false;
        }
    }
    ::close(fd);
    if (!decode(text, root, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The steps must keep their order: mode, content, flush, close, rename, then a flush of the
// folder. `failure` holds the first errno and makes the later steps up to the rename fall away,
// except the close.
bool PropertyList::writeFile(const std::string& path, const PlistValue& root, std::string& error, mode_t mode)
{
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // It stands beside the target because rename is atomic only within one file system. mkstemp
    // replaces the six X characters in place.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot create a temporary file for " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = encode(root);
    // mkstemp creates the file with mode 0600; fchmod sets the exact mode, which the umask does
    // not narrow.
    int failure = ::fchmod(fd, mode) == 0 ? 0 : errno;
    for (size_t done = 0; failure == 0 && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write may take just part of the text, so the loop goes on from `done`. Zero bytes
        // count as an I/O error, since retrying could loop forever.
        if (wrote <= 0)
            failure = wrote < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(wrote);
    }
    // Flushed before the rename; otherwise a crash could leave the path naming a file whose
    // content never reached the disk.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        error = "cannot write " + path + ": " + std::strerror(failure);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself must reach the disk too.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new list is already in place, so a folder that cannot be opened or flushed does not turn
    // the result into a failure.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

} // namespace OM
