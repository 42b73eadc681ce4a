/*
 * Takes a probe program from start-up to its command loop. prepareProcess belongs before the
 * application object and installEnglishTranslator after it; initializeSdk reads the backend from
 * the environment. From then on the Qt event loop drives the work: a notifier wakes CommandPipe,
 * which hands whole lines to the handler.
 */
#include "tests/gui/support/GuiProbeProcess.h"

#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "common/VELMachineGuid.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/support/VELQtLog.h"
#include "sdk/OmVpn.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace guiprobe {

void print(const QJsonObject& event)
{
    std::printf("%s\n", QJsonDocument(event).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

bool prepareProcess()
{
    if (!loadCustomization())
        return false;
    SettingsManager::setReadOnlyProcess();
    SettingsManager::setMachineGuidProvider(&getMachineGUID);
    setupGuiLog();
    SettingsManager::initializeReadOnly();
    return true;
}

void installEnglishTranslator()
{
    auto translator = std::make_shared<TaveloTranslator>();
    setProcessTranslator(translator);
    TaveloTranslator::setCurrentLanguage(QStringLiteral("en"));
    translator->loadTaveloTranslation();
    // Qt takes no ownership here, and the local reference ends with this function; the translator
    // lives on through the one given to setProcessTranslator.
    QCoreApplication::installTranslator(translator.get());
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

bool initializeSdk()
{
    const char* url = std::getenv("OMTEST_BACKEND_URL");
    const char* caFile = std::getenv("OMTEST_BACKEND_CA_FILE");
    std::string ca;
    if (caFile) {
        std::ifstream in(caFile);
        std::stringstream text;
        text << in.rdbuf();
        ca = text.str();
    }
    return OmVpnSDK::OmVpn::instance()->initialize(nullptr, nullptr, url, caFile ? ca.c_str() : nullptr);
}

CommandPipe::CommandPipe(const char* path, Handler handler) : m_handler(std::move(handler))
{
    // Open for writing too, the pipe never reports end of file when the test closes its end.
    m_fd = ::open(path, O_RDWR | O_NONBLOCK);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CommandPipe::readable);
}

CommandPipe::~CommandPipe()
{
    // The notifier goes first, so that it never watches a closed descriptor.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void CommandPipe::readable()
{
    char buffer[4096];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0)
        return;
    m_pending.append(buffer, static_cast<size_t>(n));
    // A read may end inside a line: "get a\nge" delivers "get a" and keeps "ge" for the next read.
    for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
        const QString line = QString::fromStdString(m_pending.substr(0, end));
        // Erased before the handler runs, so a nested event loop there cannot deliver it twice.
        m_pending.erase(0, end + 1);
        m_handler(line);
    }
}

} // namespace guiprobe
