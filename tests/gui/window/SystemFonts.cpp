/*
 * Turns a named font case into a fontconfig setup for this process, then checks that the fonts Qt
 * finds match it. The constructor picks the faces and sets the environment, look() records what Qt
 * resolves, and mismatch() only compares that record, so it means nothing until look() has run.
 */
#include "tests/gui/window/SystemFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QRawFont>

#include <cstdlib>

namespace windowfonts {

namespace {

// Qt names a family that several foundries make "Family [Foundry]".
QString bareFamily(const QString& family)
{
    // "Nimbus Sans [X]" gives index 11, so the first 11 characters, "Nimbus Sans", remain; a name
    // without a foundry gives -1 and is returned whole.
    const int foundry = family.indexOf(QLatin1String(" ["));
    return foundry < 0 ? family : family.left(foundry);
}

} // namespace

// A null case becomes the empty string, since std::string cannot be built from null.
SystemFonts::SystemFonts(const char* fontCase) : m_case(fontCase ? fontCase : "")
{
    using testsupport::SystemFaces;
    SystemFaces faces = SystemFaces::Machine;
    if (m_case == "urw-hidden") {
        faces = SystemFaces::WithoutUrw;
    } else if (m_case == "helvetica-serif") {
        faces = SystemFaces::SerifHelvetica;
    } else if (!m_case.empty() && m_case != "urw-shown") {
        m_error = "unknown font case '" + m_case + "'";
        // Leaves m_configuration null and FONTCONFIG_FILE untouched.
        return;
    }
    m_configuration = std::make_unique<testsupport::FontConfiguration>(faces);
    if (!m_configuration->ok())
        m_error = "cannot write the fontconfig configuration of '" + m_case + "'";
    else if (!m_configuration->file().empty())
        ::setenv("FONTCONFIG_FILE", m_configuration->file().c_str(), 1);
}

SystemFonts::~SystemFonts() = default;

void SystemFonts::look()
{
    // QFont would only repeat the requested name; the raw font names the face that matching really
    // chose.
    m_helvetica = QRawFont::fromFont(QFont(QStringLiteral("Helvetica"))).familyName();
    for (const QString& family : QFontDatabase().families())
        m_families << bareFamily(family);
}

QString SystemFonts::mismatch(const QString& shippedFamily) const
{
    const QString nimbus = QStringLiteral("Nimbus Sans");
    if (m_case == "urw-shown" && m_helvetica != nimbus)
        return QStringLiteral("Helvetica is %1, not fonts-urw-base35's %2: install fonts-urw-base35 (scripts/setup)")
            .arg(m_helvetica, nimbus);
    // Checks the family list too, because Helvetica may resolve elsewhere while Nimbus Sans is
    // still installed.
    if (m_case == "urw-hidden" && (m_helvetica == nimbus || m_families.contains(nimbus)))
        return QStringLiteral("fonts-urw-base35's faces are not hidden (Helvetica is %1)").arg(m_helvetica);
    if (m_case == "helvetica-serif") {
        if (m_helvetica != QLatin1String("DejaVu Serif"))
            return QStringLiteral("Helvetica is %1, not DejaVu Serif: install fonts-dejavu-core (scripts/setup)")
                .arg(m_helvetica);
        // Exact match against bare names, so shippedFamily must carry no foundry suffix.
        if (m_families.contains(shippedFamily))
            return QStringLiteral("the system has %1 of its own").arg(shippedFamily);
    }
    return QString();
}

} // namespace windowfonts
