// Allocation-failure injection: every distinct allocation call stack fails
// once across runs. The stacks that already failed are kept, one per line,
// in "ommallocfail.db"; a run loads them and lets those allocations pass.
#include "om/omlist.h"
#include "om/ommemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// One known call stack. The links must stay the first member, because list entries are cast
// straight back to FailEntry.
struct FailEntry {
    om_list_entry links;
    // Owned by the entry and freed in om_mallocfail_uninit.
    char* stacktrace;
};

constexpr int kLineBufferSize = 4096;

// Null means that the database has not been loaded yet.
om_list* gFailList = nullptr;

// The database lives where the test run says: in the folder named by
// "OMMALLOC_FAILMODE" when that is a folder, else in the current folder.
std::string databasePath()
{
    const char* value = ::secure_getenv("OMMALLOC_FAILMODE");
    struct stat info;
    // A value such as "1" that names no folder selects the current folder.
    if (value && *value && ::stat(value, &info) == 0 && S_ISDIR(info.st_mode))
        return std::string(value) + "/ommallocfail.db";
    return "ommallocfail.db";
}

// Takes ownership of the string on success; on false the caller still has to free it.
bool appendEntry(char* stacktrace)
{
    // Plain calloc, since the om_ allocators would lead back into the injection.
    auto* entry = static_cast<FailEntry*>(std::calloc(1, sizeof(FailEntry)));
    if (!entry)
        return false;
    entry->stacktrace = stacktrace;
    om_list_append(gFailList, &entry->links);
    return true;
}

void loadDatabase(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    // A missing file counts as an empty database, as on a first run.
    if (!file)
        return;
    char* line = static_cast<char*>(std::malloc(kLineBufferSize));
    if (!line) {
        std::fprintf(stderr, "om_mallocfail_file_load: not enough memory for line buffer (%d bytes)\n",
                     kLineBufferSize);
        std::fclose(file);
        return;
    }
    while (std::fgets(line, kLineBufferSize, file)) {
        size_t length = std::strlen(line);
        // fgets stores at most 4095 characters here, so a full buffer without a newline is taken
        // as a line cut short. Loading stops there and keeps the entries read so far.
        if (length == kLineBufferSize - 1 && line[length - 1] != '\n') {
            std::fprintf(stderr, "om_mallocfail_file_load: buffer too short for loading stackframes (%d bytes)\n",
                         kLineBufferSize);
            break;
        }
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
        char* stacktrace = static_cast<char*>(std::malloc(length + 1));
        if (!stacktrace) {
            std::fprintf(stderr, "om_mallocfail_file_load: not enough memory for stacktrace (%lu bytes)\n",
                         static_cast<unsigned long>(length + 1));
            break;
        }
        // The length no longer counts the newline, so the extra byte copies the terminator.
        std::memcpy(stacktrace, line, length + 1);
        if (!appendEntry(stacktrace)) {
            std::fprintf(stderr, "om_mallocfail_file_load: not enough memory for stackframe entry (%lu bytes)\n",
                         static_cast<unsigned long>(sizeof(FailEntry)));
            std::free(stacktrace);
            break;
        }
    }
    std::free(line);
    std::fclose(file);
}

void storeInDatabase(const std::string& path, const char* stacktrace)
{
    FILE* file = std::fopen(path.c_str(), "a");
    if (!file) {
        std::fprintf(stderr, "unable to append stacktrace in file %s\n", path.c_str());
        return;
    }
    if (std::fprintf(file, "%s\n", stacktrace) < 0)
        std::fprintf(stderr, "unable to write stacktrace in file %s\n", path.c_str());
    std::fclose(file);
}

// True when this call stack has not failed before: it is then recorded and
// the allocation must fail.
bool shouldFail()
{
    const std::string path = databasePath();
    // The first injected allocation loads the database; later ones search the list in memory.
    if (!gFailList) {
        gFailList = om_list_create();
        if (!gFailList)
            return true;
        loadDatabase(path);
    }
    char* stacktrace = om_mallocfail_backtrace_stacktrace();
    // Without a stack to compare, the allocation fails and nothing is recorded.
    if (!stacktrace)
        return true;
    for (om_list_entry* it = gFailList->first; it; it = it->next) {
        // A known stack has had its failure, in this run or an earlier one, so the allocation goes
        // through.
        if (std::strcmp(reinterpret_cast<FailEntry*>(it)->stacktrace, stacktrace) == 0) {
            std::free(stacktrace);
            return false;
        }
    }
    // Written before the failure is reported, so the next run knows this stack even if the program
    // ends because of it.
    storeInDatabase(path, stacktrace);
    if (!appendEntry(stacktrace))
        std::free(stacktrace);
    return true;
}

} // namespace

extern "C" {

void* om_mallocfail_malloc(size_t size)
{
    if (shouldFail())
        return nullptr;
    return std::malloc(size);
}

void* om_mallocfail_calloc(size_t count, size_t size)
{
    if (shouldFail())
        return nullptr;
    return std::calloc(count, size);
}

// Frees the list but leaves the file, so a later injected allocation loads the database again. The
// result is null in every case.
void* om_mallocfail_uninit(void)
{
    if (!gFailList)
        return nullptr;
    om_list_entry* it = gFailList->first;
    while (it) {
        // Read before the entry is freed, as the link lies inside it.
        om_list_entry* next = it->next;
        std::free(reinterpret_cast<FailEntry*>(it)->stacktrace);
        // The links are at the start of the entry, so this address is the one calloc returned.
        std::free(it);
        it = next;
    }
    om_list_destroy(gFailList);
    gFailList = nullptr;
    return nullptr;
}

} // extern "C"
