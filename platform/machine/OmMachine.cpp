/*
 * Answers each query about the host by reading one or two small files at the time of the call and
 * passing the text through the helpers below. readFileIfAny keeps an unreadable file apart from an
 * empty one, which platformUuidProperty needs; readSmallFile folds both into "". Nothing is cached
 * or shared between calls, so the order of calls does not matter.
 */
#include "platform/machine/OmMachine.h"

#include "platform/paths/OmPaths.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

namespace {

// At most `limit` bytes of the file; nothing when it cannot be read.
std::optional<std::string> readFileIfAny(const std::string& path, size_t limit = 4096)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(limit, '\0');
    in.read(&text[0], static_cast<std::streamsize>(limit));
    // A file shorter than the limit ends the read in a failed state, but gcount still tells the
    // bytes delivered. Without the cut, a 37-byte file would come back padded with zero bytes to
    // the full limit.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// As above, "" when it cannot be read.
std::string readSmallFile(const std::string& path, size_t limit = 4096)
{
    return readFileIfAny(path, limit).value_or(std::string());
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The cast matters: isspace is undefined for a negative char, which a byte above 0x7f can be.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool isHex(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool isUuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Groups of 8-4-4-4-12 digits put the hyphens at 8, 8+1+4 = 13, 18 and 23; 32 digits and 4
        // hyphens make 36.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

} // namespace

std::string OmMachine::platformUuid()
{
    return platformUuidProperty().value_or(std::string());
}

std::optional<std::string> OmMachine::platformUuidProperty()
{
    const std::optional<std::string> firmwareFile = readFileIfAny(OmPaths::underRoot("/sys/class/dmi/id/product_uuid"));
    const std::string firmware = trimmed(firmwareFile.value_or(std::string()));
    if (isUuid(firmware))
        return upper(firmware);
    const std::string machineId = trimmed(readSmallFile(OmPaths::underRoot("/etc/machine-id")));
    // The length is checked before the cuts at 8, 12, 16 and 20, as substr throws when it starts
    // past the end. "0123456789abcdef" twice becomes "01234567-89AB-CDEF-0123-456789ABCDEF".
    if (machineId.size() == 32 && isHex(machineId))
        return upper(machineId.substr(0, 8) + "-" + machineId.substr(8, 4) + "-" + machineId.substr(12, 4) + "-"
                     + machineId.substr(16, 4) + "-" + machineId.substr(20));
    // The firmware does report a UUID, only an empty one: that is an answer,
    // not a missing value.
    if (firmwareFile && firmware.empty())
        return std::string();
    return std::nullopt;
}

std::string OmMachine::productSerial()
{
    std::string serial = trimmed(readSmallFile(OmPaths::underRoot("/sys/class/dmi/id/product_serial")));
    // One control or non-ASCII byte discards the whole serial, while inner spaces pass. An empty
    // serial passes too and stays "".
    const bool printable = std::all_of(serial.begin(), serial.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
    return printable ? serial : std::string();
}

std::string OmMachine::osVersionId()
{
    std::string text = readSmallFile(OmPaths::underRoot("/etc/os-release"), 65536);
    // An empty file counts as a missing one here, but a non-empty one without VERSION_ID does not
    // lead to the second file.
    if (text.empty())
        text = readSmallFile(OmPaths::underRoot("/usr/lib/os-release"), 65536);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trimmed(text.substr(start, end - start));
        // For a last line without a newline, end is the text's size, so start goes one past it and
        // the loop ends.
        start = end + 1;
        static const std::string kKey = "VERSION_ID=";
        if (line.compare(0, kKey.size(), kKey) != 0)
            continue;
        std::string value = line.substr(kKey.size());
        // The size check keeps a lone quote from matching itself as both opening and closing mark.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::string();
}

std::string OmMachine::cpuModelName()
{
    // The first processor's block is enough; the whole file can be large on
    // hosts with many processors.
    const std::string text = readSmallFile(OmPaths::underRoot("/proc/cpuinfo"), 65536);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        // The key is padded with a tab before the colon, hence the trim. It must match whole, so
        // "model names" is passed over.
        if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "model name")
            continue;
        // The line is split at its first colon, so later ones stay in the value.
        return trimmed(line.substr(colon + 1));
    }
    return std::string();
}

std::string OmMachine::bootId()
{
    const std::string id = trimmed(readSmallFile("/proc/sys/kernel/random/boot_id", 128));
    return isUuid(id) ? id : std::string();
}
