/*
 * Keeps the render mode of the process, remembers a working one in the user's settings, and turns
 * the mode into environment variables for the graphics libraries. initialize opens the settings
 * and loads a stored mode, the two setters can replace it, and handleRenderingEnvironmentVariables
 * then applies it. Storing and clearing need initialize to have run. Variables affect only code
 * that reads them afterwards, so they must be set before rendering starts.
 */
#include "gui/shell/RenderingErrorHandler.h"

#include "common/Log.h"
#include "common/VELCustomization.h"

#include <QByteArray>
#include <QSettings>

namespace {

const char* const kWorkingRenderMode = "WorkingRenderMode";
const char* const kQtOpenGl = "QT_OPENGL";
const char* const kAnglePlatform = "QT_ANGLE_PLATFORM";
// Mesa's switch to its software rasterizer: the kind of renderer modes 1
// and 2 stand for.
const char* const kMesaSoftware = "LIBGL_ALWAYS_SOFTWARE";

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

// An unset variable and an empty one both give an empty string.
std::string envText(const char* name)
{
    return qgetenv(name).toStdString();
}

} // namespace

RenderingErrorHandler& RenderingErrorHandler::instance()
{
    static RenderingErrorHandler handler;
    return handler;
}

RenderingErrorHandler::RenderingErrorHandler() = default;
RenderingErrorHandler::~RenderingErrorHandler() = default;

void RenderingErrorHandler::initialize(IRenderingErrorHandlerActionHandler* actionHandler)
{
    OM::Log(OM::LogDebug, "initialize") << "initialize";
    m_actionHandler = actionHandler;
    m_settings = std::make_shared<QSettings>(QSettings::UserScope, QString::fromStdString(getSdkCompanyName()),
                                             QString::fromStdString(getSdkProductName()));
    // With nothing stored, the mode stays as it was.
    if (m_settings->contains(kWorkingRenderMode))
        setRenderModeFromSettings(m_settings->value(kWorkingRenderMode).toInt());
}

void RenderingErrorHandler::setRenderModeFromSettings(int mode)
{
    OM::Log(OM::LogDebug, "setRenderModeFromSettings") << "setRenderModeFromSettings";
    OM::Log(OM::LogDebug, "setRenderModeFromSettings") << "mode:" << mode;
    // A number outside the known modes, such as one from a damaged settings file, is ignored and
    // the current mode stays.
    if (mode >= DefaultMode && mode <= SoftwareMode)
        m_renderMode = mode;
}

void RenderingErrorHandler::setIsWarpMode(bool warp)
{
    OM::Log(OM::LogDebug, "setIsWarpMode") << "setIsWarpMode";
    OM::Log(OM::LogDebug, "setIsWarpMode") << "is warp mode:" << yesNo(warp);
    // Both setters write the same field, so the last call decides: false here also drops a
    // software mode set or loaded earlier.
    m_renderMode = warp ? WarpMode : DefaultMode;
}

void RenderingErrorHandler::setIsSoftwareRenderingMode(bool software)
{
    OM::Log(OM::LogDebug, "setIsSoftwareRenderingMode") << "setIsSoftwareRenderingMode";
    OM::Log(OM::LogDebug, "setIsSoftwareRenderingMode") << "is software rendering mode:" << yesNo(software);
    m_renderMode = software ? SoftwareMode : DefaultMode;
}

bool RenderingErrorHandler::storeCurrentRenderModeAsWorking()
{
    OM::Log(OM::LogDebug, "storeCurrentRenderModeAsWorking") << "storeCurrentRenderModeAsWorking";
    // The settings are null until initialize has run; that case is reported like a read-only
    // store.
    if (!m_settings || !m_settings->isWritable()) {
        OM::Log(OM::LogWarning, "storeCurrentRenderModeAsWorking") << "Cannot store working render mode";
        return false;
    }
    OM::Log(OM::LogDebug, "storeCurrentRenderModeAsWorking")
        << "Store current render mode as working, mode:" << m_renderMode;
    m_settings->setValue(kWorkingRenderMode, m_renderMode);
    // Written out at once, so that a process started next reads the new value.
    m_settings->sync();
    return true;
}

bool RenderingErrorHandler::clearStoredRenderMode()
{
    OM::Log(OM::LogDebug, "clearStoredRenderMode") << "clearStoredRenderMode";
    if (!m_settings || !m_settings->isWritable()) {
        OM::Log(OM::LogWarning, "clearStoredRenderMode") << "Cannot clear working render mode";
        return false;
    }
    OM::Log(OM::LogInfo, "clearStoredRenderMode") << "Remove info about working render mode";
    m_settings->remove(kWorkingRenderMode);
    m_settings->sync();
    return true;
}

bool RenderingErrorHandler::clearSoftwareRenderingMode()
{
    OM::Log(OM::LogInfo, "clearSoftwareRenderingMode") << "clearSoftwareRenderingMode";
    // Emptied rather than removed; handleRenderingEnvironmentVariables treats the two alike and
    // fills in its default again.
    qputenv(kQtOpenGl, QByteArray());
    // The relaunched GUI inherits this environment; a rasterizer switch it
    // did not set itself would read as the user's and keep it in software.
    if (m_setSoftwareRasterizer) {
        qunsetenv(kMesaSoftware);
        m_setSoftwareRasterizer = false;
    }
    // The result speaks for the stored mode alone; the environment is already changed when this
    // fails.
    return clearStoredRenderMode();
}

void RenderingErrorHandler::setTranslator(std::shared_ptr<TaveloTranslator> translator)
{
    OM::Log(OM::LogDebug, "setTranslator") << "setTranslator";
    m_translator = std::move(translator);
}

// Sets the variables to match the mode. Software mode overwrites both Qt variables, while the
// other modes fill in only what is empty, so a value given by the user wins. With nothing set
// beforehand, WarpMode ends with QT_OPENGL "angle", QT_ANGLE_PLATFORM "warp" and
// LIBGL_ALWAYS_SOFTWARE "1"; DefaultMode sets only the first.
void RenderingErrorHandler::handleRenderingEnvironmentVariables()
{
    const char* const tag = "handleRenderingEnvironmentVariables";
    OM::Log(OM::LogDebug, tag) << tag;
    const std::string openGl = envText(kQtOpenGl);
    const std::string anglePlatform = envText(kAnglePlatform);
    OM::Log(OM::LogDebug, tag) << "QT_OPENGL is (before):" << openGl;
    OM::Log(OM::LogDebug, tag) << "QT_ANGLE_PLATFORM is (before):" << anglePlatform;

    if (m_renderMode == SoftwareMode) {
        OM::Log(OM::LogInfo, tag) << "Use sw rendering!";
        qputenv(kQtOpenGl, "software");
        qputenv(kAnglePlatform, QByteArray());
    } else {
        if (openGl.empty())
            qputenv(kQtOpenGl, "angle");
        if (anglePlatform.empty() && m_renderMode == WarpMode) {
            OM::Log(OM::LogInfo, tag) << "Use warp rendering!";
            qputenv(kAnglePlatform, "warp");
        }
    }
    // Tests for presence, not content: even an empty value counts as the user's and is kept. The
    // flag records that the switch was set here, which is what allows clearSoftwareRenderingMode
    // to remove it.
    if (m_renderMode != DefaultMode && !qEnvironmentVariableIsSet(kMesaSoftware)) {
        qputenv(kMesaSoftware, "1");
        m_setSoftwareRasterizer = true;
    }

    // Read back from the environment, so the log shows the values in effect and not the ones
    // intended.
    OM::Log(OM::LogDebug, tag) << "QT_OPENGL is (after):" << envText(kQtOpenGl);
    OM::Log(OM::LogDebug, tag) << "QT_ANGLE_PLATFORM is (after):" << envText(kAnglePlatform);
}
