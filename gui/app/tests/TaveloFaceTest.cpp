// Tavelo draws in the face its bundle carries, registered by its start-up
// from the bundle's Resources, on a system that has no such face and gives a
// wholly other one for "Helvetica"; a bundle without its faces draws in that
// other one. What is drawn is the recovery offer (no engine runs here), a
// dialog of the start-up, whose title is bold.
#include "gui/app/tests/TaveloProcessFixture.h"

#include "tests/support/FontConfiguration.h"

#include <chrono>
#include <filesystem>

namespace tavelotest {
namespace {

using namespace std::chrono_literals;

class TaveloFaceTest : public TaveloProcessFixture {
protected:
    // The bundle's Resources without the faces: a folder of links to the
    // build's, but for its fonts.
    void leaveTheFacesOut()
    {
        const fs::path resources = m_root.file("opt/ombrix/Tavelo.app/Contents/Resources");
        std::error_code error;
        fs::remove(resources, error);
        ASSERT_FALSE(error) << error.message();
        fs::create_directory(resources, error);
        ASSERT_FALSE(error) << error.message();
        for (const auto& entry : fs::directory_iterator(fs::path(OMTEST_BUNDLE) / "Contents/Resources"))
            if (entry.path().filename() != "fonts")
                fs::create_symlink(entry.path(), resources / entry.path().filename());
    }
};

TEST_F(TaveloFaceTest, TheStartUpDrawsInTheBundlesFaceWhateverTheSystemGivesForHelvetica)
{
    const testsupport::FontConfiguration fonts(testsupport::SystemFaces::SerifHelvetica);
    ASSERT_TRUE(fonts.ok());
    struct Case {
        const char* name;
        bool withFaces;
        std::string face;
    };
    for (const Case& c : {Case{"the bundle's faces", true, "Liberation Sans | Bold"},
                          Case{"no faces in the bundle", false, "DejaVu Serif | Bold"}}) {
        SCOPED_TRACE(c.name);
        if (!c.withFaces) {
            ASSERT_NO_FATAL_FAILURE(leaveTheFacesOut());
        }
        auto tavelo = launch({}, {{"OMTEST_DIALOG_BUTTON", "Close"}, {"FONTCONFIG_FILE", fonts.file()}},
                             std::string(c.withFaces ? "with" : "without") + ".out");
        EXPECT_EQ(tavelo->waitExit(90s), 1) << tavelo->output() << logText();
        EXPECT_TRUE(contains(tavelo->output(), "dialog face: " + c.face)) << tavelo->output();
        const std::string folder = m_root.file("opt/ombrix/Tavelo.app/Contents/Resources/fonts");
        if (c.withFaces) {
            EXPECT_TRUE(contains(logText(), "Registered Liberation Sans from " + folder + "/LiberationSans-Bold.ttf"))
                << logText();
        } else {
            EXPECT_TRUE(contains(logText(), "No face in " + folder)) << logText();
        }
    }
}

} // namespace
} // namespace tavelotest
