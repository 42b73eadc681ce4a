#include "gui/shell/TaveloFont.h"

#include "common/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace {

// Empty until faces are registered.
QString& registeredFamily()
{
    static QString family;
    return family;
}

} // namespace

QString TaveloFont::bundleFolder()
{
    // <bundle>/Contents/MacOS/<name> -> <bundle>/Contents/Resources/fonts
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/fonts"));
}

QString TaveloFont::registerFaces(const QString& folder)
{
    // (QDir takes an empty name for the working folder.)
    const QStringList files =
        folder.isEmpty() ? QStringList()
                         : QDir(folder).entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files,
                                                  QDir::Name);
    QString family;
    for (const QString& file : files) {
        const QString path = QDir(folder).filePath(file);
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            OM::Log(OM::LogWarning, "TaveloFont") << "Cannot read the face " << path.toStdString();
            continue;
        }
        // The bundle carries the faces of one family; a stray one of another
        // family is registered but does not decide the application's face.
        if (family.isEmpty())
            family = families.first();
        OM::Log(OM::LogInfo, "TaveloFont") << "Registered " << families.first().toStdString() << " from "
                                           << path.toStdString();
    }
    if (family.isEmpty()) {
        OM::Log(OM::LogError, "TaveloFont") << "No face in " << folder.toStdString()
                                            << ", the system's faces stand in";
        return family;
    }
    registeredFamily() = family;
    return family;
}

QString TaveloFont::family()
{
    return registeredFamily().isEmpty() ? QStringLiteral("Helvetica") : registeredFamily();
}

QFont TaveloFont::font(int pointSize, int weight)
{
    return QFont(family(), pointSize, weight, false);
}
