// The C entry points of the verification context. Nothing here throws: an
// allocation failure is the result 3.
#include "clib/kora2/Kora2Context.h"
#include "clib/kora2/KoraConf.h"
#include "om/omsysutil.h"

#include <cassert>
#include <new>

extern "C" {

// Both roots start at their defaults. The setters also empty the process-wide roots in KoraConf,
// so creating another context discards roots set through an earlier one; directories are therefore
// set after the last create. err may be null.
Kora2ContextStruct* kora2_create(int* err)
{
    auto* context = new (std::nothrow) Kora2ContextStruct;
    if (!context) {
        if (err)
            *err = KORA2_ERR_MEM_ALLOC;
        return nullptr;
    }
    kora2_set_global_directory(context, nullptr);
    kora2_set_home_directory(context, nullptr);
    if (err)
        *err = KORA2_SUCCESS;
    return context;
}

// Manifests keep a plain pointer to their context, so they are destroyed before it. Null is
// accepted.
void kora2_destroy(Kora2ContextStruct* context)
{
    delete context;
}

// A null callback turns logging off. user is handed back on each call and must stay valid as long
// as the callback is set.
void kora2_set_log_callback(Kora2ContextStruct* context, Kora2LogCallback callback, void* user)
{
    assert(context != nullptr);
    context->logger.SetCallback(callback, user);
}

// Converts the path and leaves the work to the wide version; a null wide path selects the default
// there.
int kora2_set_global_directory(Kora2ContextStruct* context, const char* directory)
{
    wchar_t* wide = OMsysutil::om_atof(directory);
    const int result = kora2_set_global_directory_wchar(context, wide);
    OMsysutil::om_atof_free(directory, wide);
    return result;
}

int kora2_set_global_directory_wchar(Kora2ContextStruct* context, const wchar_t* directory)
{
    assert(context != nullptr);
    // A given path goes both to this context and to the process-wide root, where the last setter
    // wins. Without one, only the context receives the default text and the process-wide root is
    // left empty.
    if (directory) {
        OMsysutil::om_omtrcpy(context->globalDirectory, KORA2_PATH_UNITS, directory);
        OMKora2::KoraConf::SetGlobalDirectory(directory);
        context->globalDirectoryGiven = 1;
    } else {
        OMKora2::KoraConf::SetGlobalDirectory(nullptr);
        OMKora2::KoraConf::DefaultGlobalDirectory(context->globalDirectory, KORA2_PATH_UNITS);
        context->globalDirectoryGiven = 0;
    }
    return KORA2_SUCCESS;
}

int kora2_set_home_directory(Kora2ContextStruct* context, const char* directory)
{
    wchar_t* wide = OMsysutil::om_atof(directory);
    const int result = kora2_set_home_directory_wchar(context, wide);
    OMsysutil::om_atof_free(directory, wide);
    return result;
}

int kora2_set_home_directory_wchar(Kora2ContextStruct* context, const wchar_t* directory)
{
    assert(context != nullptr);
    if (directory) {
        OMsysutil::om_omtrcpy(context->homeDirectory, KORA2_PATH_UNITS, directory);
        OMKora2::KoraConf::SetHomeDirectory(directory);
        context->homeDirectoryGiven = 1;
    } else {
        // The empty process-wide root makes KoraConf::GetHomeDirectory work out the default, and
        // create the folder, on first use.
        OMKora2::KoraConf::SetHomeDirectory(nullptr);
        OMKora2::KoraConf::DefaultHomeDirectory(context->homeDirectory, KORA2_PATH_UNITS);
        context->homeDirectoryGiven = 0;
    }
    return KORA2_SUCCESS;
}

} // extern "C"
