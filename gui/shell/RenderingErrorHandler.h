// The render-mode state of the GUI process: which OpenGL path to use (0 the
// default hardware path, 1 warp, 2 software), remembered per user as
// "WorkingRenderMode" in the user's Qt settings once a start with it has
// worked, overridden by "-warp" / "-software", and turned into the
// environment Qt reads when the application object is created — so all of
// it happens before that object exists.
//
// On this system "QT_OPENGL" and "QT_ANGLE_PLATFORM" are set as the GUI has
// always set them; what actually selects a software path is Mesa's
// LIBGL_ALWAYS_SOFTWARE, set for modes 1 and 2 unless the user set it.
//
// One object per process (instance()), used on the GUI thread only.
#pragma once

#include <QObject>

#include <memory>

class IRenderingErrorHandlerActionHandler;
class QSettings;
class TaveloTranslator;

class RenderingErrorHandler : public QObject {
    Q_OBJECT
public:
    enum RenderMode { DefaultMode = 0, WarpMode = 1, SoftwareMode = 2 };

    static RenderingErrorHandler& instance();
    ~RenderingErrorHandler() override;

    // Stores the handler (not owned), opens the user's settings and takes a
    // stored working mode.
    void initialize(IRenderingErrorHandlerActionHandler* actionHandler);
    // 0, 1 and 2 become the mode; anything else is ignored.
    void setRenderModeFromSettings(int mode);
    void setIsWarpMode(bool warp);
    void setIsSoftwareRenderingMode(bool software);
    // False (and a warning) when there are no writable settings; the mode in
    // memory is unaffected either way.
    bool storeCurrentRenderModeAsWorking();
    bool clearStoredRenderMode();
    // Leaves the software path for the relaunch that follows: "QT_OPENGL"
    // emptied, the software rasterizer switch this process set taken back,
    // and the stored mode removed.
    bool clearSoftwareRenderingMode();
    void setTranslator(std::shared_ptr<TaveloTranslator> translator);
    // Prepares "QT_OPENGL", "QT_ANGLE_PLATFORM" and LIBGL_ALWAYS_SOFTWARE
    // for the mode; values the user set stay unless the mode is software.
    void handleRenderingEnvironmentVariables();

    int renderMode() const { return m_renderMode; }
    bool isSoftwareRenderingMode() const { return m_renderMode == SoftwareMode; }
    IRenderingErrorHandlerActionHandler* actionHandler() const { return m_actionHandler; }

private:
    RenderingErrorHandler();

    IRenderingErrorHandlerActionHandler* m_actionHandler = nullptr;
    int m_renderMode = DefaultMode;
    std::shared_ptr<TaveloTranslator> m_translator;
    std::shared_ptr<QSettings> m_settings;
    bool m_setSoftwareRasterizer = false; // LIBGL_ALWAYS_SOFTWARE is ours
};
