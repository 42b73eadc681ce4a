// A fontconfig configuration of a test's own, so that one machine can show a
// program on systems whose faces differ from its own. A process reads its
// configuration once, from FONTCONFIG_FILE: a test hands file() to the
// programs it starts, or sets it for itself before anything reads fonts.
//   Machine         the machine's configuration as it is (file() is empty)
//   WithoutUrw      the machine's, without fonts-urw-base35's files (whose
//                   Nimbus Sans answers for "Helvetica" where present)
//   SerifHelvetica  only DejaVu's faces (fonts-dejavu-core), with DejaVu
//                   Serif for "Helvetica": no Liberation Sans at all, and a
//                   wholly other face for the name
// The folder (with its cache) goes with the object.
#pragma once

#include "tests/support/TempDir.h"

#include <memory>
#include <string>

namespace testsupport {

enum class SystemFaces { Machine, WithoutUrw, SerifHelvetica };

class FontConfiguration {
public:
    explicit FontConfiguration(SystemFaces faces)
    {
        if (faces == SystemFaces::Machine)
            return;
        m_folder = std::make_unique<TempDir>("omvpn-fonts");
        const std::string text = faces == SystemFaces::WithoutUrw ? withoutUrw() : serifHelvetica();
        const std::string file = m_folder->file("fonts.conf");
        if (writeFile(file, kHeader + text))
            m_file = file;
    }

    // Empty for the machine's own configuration, or when it could not be
    // written (ok() tells).
    const std::string& file() const { return m_file; }
    bool ok() const { return !m_folder || !m_file.empty(); }

private:
    static constexpr const char* kHeader =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n";

    // fonts-urw-base35 puts its faces in urw-base35 folders and links them
    // from X11's Type1 folder.
    static std::string withoutUrw()
    {
        return R"(<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <selectfont>
    <rejectfont>
      <glob>/usr/share/fonts/*/urw-base35/*</glob>
      <glob>/usr/share/fonts/X11/Type1/*</glob>
    </rejectfont>
  </selectfont>
</fontconfig>
)";
    }

    std::string serifHelvetica() const
    {
        return R"(<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>)" + m_folder->makeDirs("cache") + R"(</cachedir>
  <!-- Debian's own hinting, so that only the faces differ from the
       machine's (full hinting would round every advance to a pixel). -->
  <match target="pattern">
    <edit name="hintstyle" mode="append"><const>hintslight</const></edit>
  </match>
  <match target="pattern">
    <test name="family"><string>Helvetica</string></test>
    <edit name="family" mode="assign" binding="strong"><string>DejaVu Serif</string></edit>
  </match>
</fontconfig>
)";
    }

    std::unique_ptr<TempDir> m_folder;
    std::string m_file;
};

} // namespace testsupport
