// Where list objects live on disk: the class directory of a store root
// (home or global), the bare home root, or a path given as is.
#include "clib/kora2/KoraConf.h"
#include "clib/kora2/SExpression.h"

#include <cassert>
#include <cstdio>
#include <string>

namespace OMKora2 {

namespace {

// The longest path, in characters, that CalcPath accepts for STORE_PATH; the other storage types
// are not measured against it.
const size_t kPathLimit = 1023;

const wchar_t* extensionOf(const wchar_t* path)
{
    return OMsysutil::om_extname(path);
}

} // namespace

// Returns a new string that the caller must delete[]. The home case is decided first, so an empty
// directory name still leads to the home root there, while for the other types it gives ".".
wchar_t* SExpression::CalcDir(Kora2ContextStruct* dctx, const wchar_t* directoryName, StorageType type)
{
    const bool emptyName = !directoryName || directoryName[0] == L'\0';
    if (type == STORE_HOME)
        return OMsysutil::om_concat_path(KoraConf::GetHomeDirectory(), directoryName);
    if (type == STORE_NONE || emptyName)
        return OMsysutil::om_omtrdup(L".");
    if (type == STORE_GLOBAL) {
        // The context is needed for the global directory alone; the other types work without one.
        assert(dctx != NULL);
        dctx->logger.LogDebug("SExpression", __LINE__, "Importing acl entries from global location");
        return OMsysutil::om_concat_path(dctx->globalDirectory, directoryName);
    }
    // What remains is STORE_PATH with a directory name, which is looked up under the home root.
    return OMsysutil::om_concat_path(KoraConf::GetHomeDirectory(), directoryName);
}

// Turns a file name into the full path for a storage type, as a new string the caller must
// delete[]. For the home and global types it also creates the class directory as a side effect.
// Null means a missing name, an overlong path or no memory.
wchar_t* SExpression::CalcPath(Kora2ContextStruct* dctx, const wchar_t* directoryName, const wchar_t* extension,
                               const wchar_t* fileName, StorageType type)
{
    if (!fileName)
        return nullptr;
    wchar_t* path = nullptr;
    if (type == STORE_PATH) {
        if (OMsysutil::om_omtrlen(fileName) > kPathLimit)
            return nullptr;
        path = OMsysutil::om_omtrdup(fileName);
    } else if (type == STORE_NONE) {
        path = OMsysutil::om_concat_path(KoraConf::GetHomeDirectory(), fileName);
    } else {
        const wchar_t* root = type == STORE_GLOBAL && dctx ? dctx->globalDirectory : KoraConf::GetHomeDirectory();
        wchar_t* directory = OMsysutil::om_concat_path(root, directoryName);
        if (!directory)
            return nullptr;
        OMsysutil::omsysutil_mkdir(directory);
        // Leading directories in the name are dropped, so the file always lands directly in the
        // class directory.
        const wchar_t* base = OMsysutil::om_basename(fileName);
        path = OMsysutil::om_concat_path(directory, base ? base : fileName);
        delete[] directory;
    }
    if (!path)
        return nullptr;
    const wchar_t* current = extensionOf(path);
    // The extension is appended, not exchanged: "a.old" with the extension ".key" becomes
    // "a.old.key", while a path that already ends in the wanted extension stays as it is.
    const bool append = !current || (extension && extension[0] != L'\0' &&
                                     OMsysutil::om_omtrcmp(current, extension) != 0);
    if (append && extension && extension[0] != L'\0') {
        wchar_t* extended = OMsysutil::om_concat_string(path, extension);
        delete[] path;
        path = extended;
    }
    return path;
}

int SExpression::SetFileName(const wchar_t* fileName)
{
    if (!fileName)
        return KORA2_ERR_INVALID_PARAM;
    // The old path is freed before the name is read, so fileName must not be this object's own
    // FileName(). The new path depends on storageType_, so the storage type has to be set first.
    delete[] filePath_;
    filePath_ = CalcPath(dctx_, DirectoryName(false), ExtensionName(false), fileName, storageType_);
    // A path that CalcPath refuses for its length is also reported as a memory error, and
    // filePath_ is then null.
    return filePath_ ? KORA2_SUCCESS : KORA2_ERR_MEM_ALLOC;
}

int SExpression::CreateFileDirectory(Kora2ContextStruct* dctx)
{
    assert(dctx != NULL && "_dctx != NULL");
    const wchar_t* base = nullptr;
    switch (storageType_) {
    // These types have no class directory, so there is nothing to create.
    case STORE_NONE:
    case STORE_PATH: return KORA2_SUCCESS;
    case STORE_GLOBAL: base = dctx->globalDirectory; break;
    case STORE_HOME: base = dctx->homeDirectory; break;
    default: return KORA2_ERR_FIND_DIR;
    }
    wchar_t* directory = OMsysutil::om_concat_path(base, DirectoryName(false));
    if (!directory)
        return KORA2_ERR_MEM_ALLOC;
    const int result = OMsysutil::omsysutil_mkdir(directory);
    delete[] directory;
    return result;
}

const wchar_t* SExpression::BaseName() const
{
    return OMsysutil::om_basename(filePath_);
}

int SExpression::Export(const wchar_t* fileName)
{
    if (fileName && fileName[0] == L'\0')
        return KORA2_ERR_INVALID_PARAM;
    // A null fileName means the path set earlier is used again. The directory is made before the
    // file is opened, since opening does not create it.
    int result = CreateFileDirectory(dctx_);
    if (result == KORA2_SUCCESS && fileName)
        result = SetFileName(fileName);
    if (result != KORA2_SUCCESS)
        return result;
    if (!filePath_)
        return KORA2_ERR_INVALID_PARAM;
    // Written beside the stored file under a hidden name (the store's scan
    // skips it) and renamed over it once complete: a failed or interrupted
    // write leaves the stored object as it was.
    const std::wstring path(filePath_);
    const size_t slash = path.rfind(L'/');
    // "/k/a.key" is written as "/k/.a.key.new", and "a.key" as ".a.key.new". Staying in the same
    // directory keeps both names on one file system, which a rename needs.
    const std::wstring temporary = slash == std::wstring::npos
                                       ? L"." + path + L".new"
                                       : path.substr(0, slash + 1) + L"." + path.substr(slash + 1) + L".new";
    FILE* file = OMsysutil::om_open(temporary.c_str(), 1);
    if (!file) {
        std::printf("Failed to open file '%ls'\n", filePath_);
        return KORA2_ERR_FILE_OPEN;
    }
    result = PrintCanonical(file);
    // Buffered output can fail as late as the flush or the close, so both are checked before the
    // rename. An earlier error is kept rather than replaced.
    if (std::fflush(file) != 0 && result == KORA2_SUCCESS)
        result = KORA2_ERR_WRITE_FILE;
    if (OMsysutil::om_close(file) != 0 && result == KORA2_SUCCESS)
        result = KORA2_ERR_WRITE_FILE;
    if (result == KORA2_SUCCESS && OMsysutil::om_rename(temporary.c_str(), filePath_) != 0)
        result = KORA2_ERR_WRITE_FILE;
    // Whichever step failed, the half-made file is removed and the first error is returned.
    if (result != KORA2_SUCCESS)
        OMsysutil::om_remove(temporary.c_str());
    return result;
}

} // namespace OMKora2
