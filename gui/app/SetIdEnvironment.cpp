#include "gui/app/SetIdEnvironment.h"

#include "common/Log.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const kCodeFolderVariables[] = {"QML2_IMPORT_PATH", "QML_IMPORT_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"};

bool namesPlatformPluginFolder(const char* argument)
{
    return std::strcmp(argument, "-platformpluginpath") == 0 || std::strcmp(argument, "--platformpluginpath") == 0;
}

} // namespace

void keepUserCodeOut(int& argc, char** argv)
{
    for (const char* name : kCodeFolderVariables) {
        if (const char* value = std::getenv(name)) {
            OM::Log(OM::LogWarning, "keepUserCodeOut") << "Ignored " << name << "=" << value;
            ::unsetenv(name);
        }
    }
    ::setenv("QML_DISABLE_DISK_CACHE", "1", 1);
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (namesPlatformPluginFolder(argv[i])) {
            const char* folder = i + 1 < argc ? argv[i + 1] : "";
            OM::Log(OM::LogWarning, "keepUserCodeOut") << "Ignored " << argv[i] << " " << folder;
            ++i;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
}
