/*
 * Renders job snapshots as text in three forms: a tab-separated table, a quoted dictionary for one
 * job, and a longer unquoted view. The functions only read what they are given and return a
 * string. They dereference the summary's definition unchecked, so the caller must set it and keep
 * the job alive during the call.
 */
#include "platform/launchd/JobDescription.h"

#include <sstream>

namespace OM {

namespace {

// Puts a backslash before quotes and backslashes, so a value cannot end its string early: a"b
// becomes "a\"b". Other characters, line breaks included, pass unchanged.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* keepAliveText(LaunchJob::KeepAlive keepAlive)
{
    switch (keepAlive) {
    case LaunchJob::KeepAlive::Never: return "no";
    case LaunchJob::KeepAlive::Always: return "always";
    case LaunchJob::KeepAlive::AfterFailure: return "after a failing exit";
    case LaunchJob::KeepAlive::AfterSuccess: return "after a successful exit";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new enumerator lacks its text.
    return "no";
}

} // namespace

std::string describeJobTable(const std::vector<JobSummary>& jobs)
{
    std::ostringstream out;
    out << "PID\tStatus\tLabel\n";
    for (const JobSummary& job : jobs) {
        // A dash stands for "no value", which differs from zero: a stopped job that last exited
        // with 0 shows "-" and then "0".
        out << (job.pid > 0 ? std::to_string(job.pid) : "-") << '\t'
            << (job.lastExit ? std::to_string(*job.lastExit) : "-") << '\t' << job.definition->label << '\n';
    }
    return out.str();
}

std::string describeJobListing(const JobSummary& job)
{
    std::ostringstream out;
    out << "{\n";
    out << "\t\"Label\" = " << quoted(job.definition->label) << ";\n";
    // A job that never exited reads as 0 here, whereas the table shows a dash; this form cannot
    // tell it from a successful exit.
    out << "\t\"LastExitStatus\" = " << job.lastExit.value_or(0) << ";\n";
    // Only Never counts as on demand; the two conditional policies give "false" just like Always.
    out << "\t\"OnDemand\" = " << (job.definition->keepAlive == LaunchJob::KeepAlive::Never ? "true" : "false") << ";\n";
    if (job.pid > 0)
        out << "\t\"PID\" = " << job.pid << ";\n";
    out << "\t\"Program\" = " << quoted(job.definition->program) << ";\n";
    out << "\t\"ProgramArguments\" = (\n";
    for (const std::string& argument : job.definition->arguments)
        out << "\t\t" << quoted(argument) << ";\n";
    out << "\t);\n";
    out << "};\n";
    return out.str();
}

std::string describeJobDetails(const JobDetails& job)
{
    const LaunchJob& definition = *job.summary.definition;
    std::ostringstream out;
    out << job.domain << "/" << definition.label << " = {\n";
    out << "\tpath = " << job.plistPath << "\n";
    // The order sets the precedence. A job being stopped may still have a pid, so "stopping" is
    // tested first; with pid 42 and a start due, the answer is "running", since "waiting" counts
    // only without a process.
    out << "\tstate = "
        << (job.stopping ? "stopping" : job.summary.pid > 0 ? "running" : job.waiting ? "waiting" : "not running")
        << "\n";
    out << "\tenabled = " << (job.enabled ? "yes" : "no") << "\n";
    out << "\tprogram = " << definition.program << "\n";
    out << "\targuments = {\n";
    for (const std::string& argument : definition.arguments)
        out << "\t\t" << argument << "\n";
    out << "\t}\n";
    out << "\tusername = " << (definition.userName.empty() ? "(the domain's user)" : definition.userName) << "\n";
    // For an empty setting this line and the two output paths show the same fallbacks that
    // JobProcess::start applies, so a change there has to be repeated here.
    out << "\tworking directory = " << (definition.workingDirectory.empty() ? "/" : definition.workingDirectory) << "\n";
    out << "\tstdout path = " << (definition.standardOutPath.empty() ? "/dev/null" : definition.standardOutPath) << "\n";
    out << "\tstderr path = " << (definition.standardErrorPath.empty() ? "/dev/null" : definition.standardErrorPath) << "\n";
    out << "\trun at load = " << (definition.runAtLoad ? "yes" : "no") << "\n";
    out << "\tkeep alive = " << keepAliveText(definition.keepAlive) << "\n";
    out << "\texit timeout = " << definition.exitTimeOutSeconds << "\n";
    for (const std::string& path : definition.watchPaths)
        out << "\twatch path = " << path << "\n";
    if (job.summary.pid > 0)
        out << "\tpid = " << job.summary.pid << "\n";
    // Tests whether a value is present, not what it is, so an exit code of 0 is still printed.
    if (job.summary.lastExit)
        out << "\tlast exit code = " << *job.summary.lastExit << "\n";
    else
        out << "\tlast exit code = (never exited)\n";
    out << "}\n";
    return out.str();
}

} // namespace OM
