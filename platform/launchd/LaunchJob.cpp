/*
 * Turns a decoded property list into a checked LaunchJob, or refuses it with a reason. Small
 * readers look up one key apiece, and fromPlist chains them over a freshly reset job, stops at the
 * first failure and then applies the rules that span fields. An absent key counts as success and
 * leaves the default from the struct in place, while a present key of the wrong type ends the
 * load. After a failure the job may be partly filled, so its fields mean something only when the
 * result was true.
 */
#include "platform/launchd/LaunchJob.h"

#include "platform/launchd/JobCapabilities.h"
#include "platform/paths/OmPaths.h"

namespace OM {

namespace {

using Type = PlistValue::Type;

// Leaves `out` untouched when the key is absent. An empty string passes here; whether it is
// acceptable is for fromPlist to decide.
bool optionalString(const PlistValue& plist, const char* key, std::string& out, std::string& error)
{
    const PlistValue* value = plist.find(key);
    if (!value)
        return true;
    // The type is tested first because asString() also answers for a date, and falls back to an
    // empty string for the other types.
    if (!value->is(Type::String)) {
        error = std::string("\"") + key + "\" is not a string";
        return false;
    }
    out = value->asString();
    return true;
}

// Takes a real boolean and nothing else: an integer 1 is refused rather than read as true.
bool optionalBool(const PlistValue& plist, const char* key, bool& out, std::string& error)
{
    const PlistValue* value = plist.find(key);
    if (!value)
        return true;
    if (!value->is(Type::Boolean)) {
        error = std::string("\"") + key + "\" is not a boolean";
        return false;
    }
    out = value->asBoolean();
    return true;
}

// Appends to `out` without clearing it, so the caller passes an empty list. Items read before a
// bad one stay in it after a failure.
bool optionalStrings(const PlistValue& plist, const char* key, std::vector<std::string>& out, std::string& error)
{
    const PlistValue* value = plist.find(key);
    if (!value)
        return true;
    if (!value->is(Type::Array)) {
        error = std::string("\"") + key + "\" is not an array";
        return false;
    }
    for (const PlistValue& item : value->asArray()) {
        if (!item.is(Type::String)) {
            error = std::string("\"") + key + "\" holds a value that is not a string";
            return false;
        }
        out.push_back(item.asString());
    }
    return true;
}

// Maps the two forms of the key to one enum value. A plain true gives Always; a dictionary whose
// "SuccessfulExit" is false gives AfterFailure, and one where it is true gives AfterSuccess.
bool readKeepAlive(const PlistValue& plist, LaunchJob::KeepAlive& out, std::string& error)
{
    const PlistValue* value = plist.find("KeepAlive");
    if (!value)
        return true;
    if (value->is(Type::Boolean)) {
        out = value->asBoolean() ? LaunchJob::KeepAlive::Always : LaunchJob::KeepAlive::Never;
        return true;
    }
    if (!value->is(Type::Dictionary)) {
        error = "\"KeepAlive\" is neither a boolean nor a dictionary";
        return false;
    }
    // Other entries of the dictionary are not looked at, even when they stand beside
    // "SuccessfulExit".
    const PlistValue* successfulExit = value->find("SuccessfulExit");
    if (!successfulExit) {
        // Conditions the supervisor does not watch for never start the job.
        out = LaunchJob::KeepAlive::Never;
        return true;
    }
    if (!successfulExit->is(Type::Boolean)) {
        error = "\"SuccessfulExit\" is not a boolean";
        return false;
    }
    out = successfulExit->asBoolean() ? LaunchJob::KeepAlive::AfterSuccess : LaunchJob::KeepAlive::AfterFailure;
    return true;
}

// A name set to false is not published; each name must be one the run
// folder can hold, so no list can make the supervisor bind elsewhere.
bool readMachServices(const PlistValue& plist, std::vector<std::string>& out, std::string& error)
{
    const PlistValue* value = plist.find("MachServices");
    if (!value)
        return true;
    if (!value->is(Type::Dictionary)) {
        error = "\"MachServices\" is not a dictionary";
        return false;
    }
    for (const auto& [name, entry] : value->asDictionary()) {
        // An empty socket path marks a name that cannot be used. This comes before the look at the
        // value, so even a name set to false must be usable.
        if (OmPaths::serviceSocket(name).empty()) {
            error = "\"MachServices\" holds an unusable name \"" + name + "\"";
            return false;
        }
        if (entry.is(Type::Boolean) && !entry.asBoolean())
            continue;
        // A dictionary publishes the name just as true does; its contents are not read.
        if (!entry.is(Type::Boolean) && !entry.is(Type::Dictionary)) {
            error = "\"MachServices\" entry \"" + name + "\" is neither a boolean nor a dictionary";
            return false;
        }
        // The dictionary is a std::map, so names arrive in key order and without duplicates, which
        // keeps the list sorted.
        out.push_back(name);
    }
    return true;
}

// Every name must be a capability the kernel knows: a list that asks for
// something else is not run with less than it asked.
bool readAmbientCapabilities(const PlistValue& plist, std::vector<int>& out, std::string& error)
{
    // The names go through a local list, so a wrongly typed array is refused before any number
    // reaches `out`.
    std::vector<std::string> names;
    if (!optionalStrings(plist, "AmbientCapabilities", names, error))
        return false;
    for (const std::string& name : names) {
        const int number = capabilityNumber(name);
        // A negative number stands for an unknown name.
        if (number < 0) {
            error = "\"AmbientCapabilities\" holds an unknown capability \"" + name + "\"";
            return false;
        }
        out.push_back(number);
    }
    return true;
}

// Walks the text as unsigned char: a UTF-8 byte such as 0xC3 is then 195, whereas as a signed char
// it would be -61, fall below 0x20 and refuse labels with accented letters.
bool hasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

// The order matters: types are checked first, then the label and the timeout, then program and
// arguments complete each other, and the path rules come last, on the completed values.
bool LaunchJob::fromPlist(const PlistValue& plist, LaunchJob& job, std::string& error)
{
    // Clears what an earlier load left behind, since the readers skip absent keys and append to
    // lists.
    job = LaunchJob();
    if (!plist.is(Type::Dictionary)) {
        error = "the property list is not a dictionary";
        return false;
    }
    if (!optionalString(plist, "Label", job.label, error) || !optionalString(plist, "Program", job.program, error)
        || !optionalStrings(plist, "ProgramArguments", job.arguments, error)
        || !optionalString(plist, "UserName", job.userName, error)
        || !optionalString(plist, "WorkingDirectory", job.workingDirectory, error)
        || !optionalString(plist, "StandardOutPath", job.standardOutPath, error)
        || !optionalString(plist, "StandardErrorPath", job.standardErrorPath, error)
        || !optionalBool(plist, "RunAtLoad", job.runAtLoad, error) || !readKeepAlive(plist, job.keepAlive, error)
        || !optionalStrings(plist, "WatchPaths", job.watchPaths, error)
        || !readMachServices(plist, job.machServices, error)
        || !readAmbientCapabilities(plist, job.ambientCapabilities, error))
        return false;
    // The label names the job in commands, lists and log lines: one line of
    // text without a path separator.
    if (job.label.empty() || job.label.find('/') != std::string::npos || hasControlCharacter(job.label)) {
        error = job.label.empty() ? "no \"Label\"" : "\"Label\" is not a usable job name";
        return false;
    }
    if (const PlistValue* timeOut = plist.find("ExitTimeOut")) {
        // Accepts 0 to 3600, both included. The range is tested on the 64-bit value, so the cast
        // to int below cannot cut anything off.
        if (!timeOut->is(Type::Integer) || timeOut->asInteger() < 0 || timeOut->asInteger() > 3600) {
            error = "\"ExitTimeOut\" is not a number of seconds";
            return false;
        }
        job.exitTimeOutSeconds = static_cast<int>(timeOut->asInteger());
    }
    // Either key can stand in for the other. Arguments "/bin/a", "-x" alone give the program
    // "/bin/a"; the program "/bin/a" alone gives the one argument "/bin/a". When both are present
    // neither changes, so argv[0] may differ from the program.
    if (job.program.empty() && !job.arguments.empty())
        job.program = job.arguments.front();
    if (job.arguments.empty() && !job.program.empty())
        job.arguments.push_back(job.program);
    // Runs after the completion above, so a program taken from argv[0] must be absolute too.
    if (job.program.empty() || job.program[0] != '/') {
        error = job.program.empty() ? "no \"Program\" or \"ProgramArguments\"" : "the program is not an absolute path";
        return false;
    }
    // Empty is allowed for these three, as it selects a default.
    for (const std::string* path : {&job.workingDirectory, &job.standardOutPath, &job.standardErrorPath}) {
        if (!path->empty() && (*path)[0] != '/') {
            error = "\"" + *path + "\" is not an absolute path";
            return false;
        }
    }
    // An empty watch path has no default to stand for, so it is refused like a relative one.
    for (const std::string& path : job.watchPaths) {
        if (path.empty() || path[0] != '/') {
            error = "watch path \"" + path + "\" is not an absolute path";
            return false;
        }
    }
    return true;
}

// A file that cannot be read or decoded leaves `job` as it was; a list that fails the checks has
// already reset it.
bool LaunchJob::fromFile(const std::string& path, LaunchJob& job, std::string& error, bool rootOwned)
{
    PlistValue plist;
    return PropertyList::readFile(path, plist, error, rootOwned) && fromPlist(plist, job, error);
}

} // namespace OM
