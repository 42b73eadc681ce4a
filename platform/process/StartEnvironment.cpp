/*
 * Holds one mutex-guarded snapshot of environ for the whole process; keep() fills it and entries()
 * returns a copy of it.
 */
#include "platform/process/StartEnvironment.h"

#include <mutex>

extern char** environ;

namespace OM {
namespace StartEnvironment {
namespace {

struct Kept {
    std::mutex mutex;
    bool kept = false;
    std::vector<std::string> entries;
};

Kept& kept()
{
    // Built on first use, so a call from another file's static constructor finds it ready.
    static Kept k;
    return k;
}

std::vector<std::string> current()
{
    std::vector<std::string> entries;
    // environ itself may be null, after clearenv() for one.
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

} // namespace

void keep()
{
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    if (k.kept)
        return;
    k.entries = current();
    k.kept = true;
}

std::vector<std::string> entries()
{
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.kept ? k.entries : current();
}

} // namespace StartEnvironment
} // namespace OM
