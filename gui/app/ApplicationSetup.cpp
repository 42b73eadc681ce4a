/*
 * Prepares Qt in two stages around the application object. Before it exists, the running
 * executable's own path is turned into the one folder Qt takes plugins from; afterwards the
 * process-wide libraries, settings and names are set up and the window icon is assembled from the
 * resources folder. A failed path look-up or a missing icon is reported, and start-up goes on.
 */
#include "gui/app/ApplicationSetup.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "platform/process/ProcFs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

std::string plugInsFolderForExecutable(const std::string& executablePath)
{
    if (executablePath.empty())
        return std::string();
    // <bundle>/Contents/MacOS/<name> -> <bundle>/Contents/PlugIns
    std::filesystem::path folder = std::filesystem::path(executablePath).parent_path();
    // A bare name has no folder to climb: "tavelo" gives an empty parent twice, so the result is
    // the relative path "PlugIns".
    folder = folder.parent_path();
    return (folder / "PlugIns").string();
}

bool setupLibraryPaths()
{
    std::string executable;
    const int error = OM::ProcFs::readOwnExecutablePath(executable);
    if (error != 0) {
        std::fprintf(stderr, "PID %d: proc_pidpath ();\n", static_cast<int>(::getpid()));
        // A positive result is itself the error number; for a negative one the reason is taken
        // from errno.
        std::fprintf(stderr, "    %s\n", std::strerror(error > 0 ? error : errno));
        executable.clear();
    }
    const std::string plugIns = plugInsFolderForExecutable(executable);
    QCoreApplication::setLibraryPaths(QStringList{QString::fromStdString(plugIns)});
    return true;
}

namespace {

// Each size the build drew, laid out as the icon theme lays icons out:
// <size>x<size>/apps/tavelo.png.
void setupWindowIcon(const QString& iconsFolder)
{
    QIcon icon;
    const QDir folder(iconsFolder);
    for (const QString& sizeName : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = folder.filePath(sizeName + QStringLiteral("/apps/tavelo.png"));
        // The side is the text before the first "x": "48x48" gives 48, while a name such as
        // "scalable" converts to 0 and is skipped.
        const int side = sizeName.section(QLatin1Char('x'), 0, 0).toInt();
        if (side > 0 && QFileInfo(file).isFile())
            icon.addFile(file, QSize(side, side));
    }
    if (icon.availableSizes().isEmpty()) {
        OM::Log(OM::LogWarning, "setupApplication") << "No application icon in " << iconsFolder.toStdString();
        return;
    }
    QGuiApplication::setWindowIcon(icon);
}

} // namespace

// The final 1 given to setenv replaces a value inherited from the environment.
void setupApplication()
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    ::setenv("QT_BEARER_POLL_TIMEOUT", "-1", 1);
    SettingsManager::initializeReadOnly();
    QCoreApplication::setOrganizationName(QStringLiteral("Ombrix"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavelo"));
    OM::Log(OM::LogDebug, "setupApplication") << "Resolved app name:" << QCoreApplication::applicationName().toStdString();
    setupWindowIcon(QString::fromStdString(SettingsManager::getResourcesPath()) + QStringLiteral("/icons"));
}
