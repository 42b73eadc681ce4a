// The system's faces as a test run asks for them (FontConfiguration), in this
// process: a run names its case in OMTEST_FONTS (ctest sets it), and the
// object is made before anything reads fontconfig's configuration.
//   (unset)          the machine's faces as they are
//   urw-shown        the machine's, which must include fonts-urw-base35: its
//                    Nimbus Sans answers for "Helvetica", with the widths of
//                    Liberation Sans but taller lines
//   urw-hidden       the machine's without fonts-urw-base35
//   helvetica-serif  no Liberation Sans, DejaVu Serif for "Helvetica"
#pragma once

#include "tests/support/FontConfiguration.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace windowfonts {

class SystemFonts {
public:
    // Points FONTCONFIG_FILE at the case's configuration.
    explicit SystemFonts(const char* fontCase);
    ~SystemFonts();

    std::string name() const { return m_case; }
    // Empty unless the case is unknown or its configuration not written.
    std::string error() const { return m_error; }

    // With the application object made and before the window registers its
    // own faces: what the system gives for "Helvetica" and which families it
    // has.
    void look();
    QString helvetica() const { return m_helvetica; }
    // Empty when the system is what the case says; what differs otherwise.
    QString mismatch(const QString& shippedFamily) const;

private:
    std::string m_case;
    std::string m_error;
    std::unique_ptr<testsupport::FontConfiguration> m_configuration;
    QString m_helvetica;
    QStringList m_families;
};

} // namespace windowfonts
