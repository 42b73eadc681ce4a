// The automatic updater's test kit: the injected clock (UpdaterTestKit),
// update mechanisms that do as the test says, an
// owner that records what would go to the engine and the tray (and, as the
// engine would, stores the values it is asked to), update zips signed by a
// test update authority with the openssl CLI, and the dialogs answered by
// their button labels.
#pragma once

#include "common/VELSettingsCache.h"
#include "gui/shell/VELDialog.h"
#include "gui/support/tests/UrlCatcher.h"
#include "gui/updater/AutoUpdater.h"
#include "gui/updater/IUpdateHandler.h"
#include "gui/updater/UpdateAttemptKeys.h"
#include "gui/updater/tests/UpdaterTestKit.h"
#include "platform/installer/tests/UpdatePki.h"
#include "tests/support/Subprocess.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace updatertest {

// One update mechanism as the test sets it up.
class ScriptedHandler : public QObject, public IUpdateHandler {
    Q_OBJECT
public:
    struct Script {
        // checkUpdates: false refuses; "fail" emits a fatal check failure;
        // otherwise updateAvailable, unless the server announces nothing new
        // (the version already downloaded stays on disk).
        bool acceptCheck = true;
        bool failCheck = false;
        bool announce = true;
        bool downloadOk = true;
        QString version;
        QString zipPath;
        bool osSupported = true;
        int checks = 0;
        int downloads = 0;
        std::vector<QString> cleared;
    };
    ScriptedHandler(QString mechanism, Script* script) : m_mechanism(std::move(mechanism)), m_script(script) {}

    bool checkUpdates() override
    {
        ++m_script->checks;
        if (!m_script->acceptCheck)
            return false;
        if (m_script->failCheck)
            emit updateCheckFailed(true);
        else if (m_script->announce)
            emit updateAvailable();
        return true;
    }
    bool downloadUpdate() override
    {
        ++m_script->downloads;
        if (m_script->downloadOk)
            emit updateDownloaded();
        else
            emit updateDownloadFailed(true);
        return true;
    }
    QString getFullUpdatePath() override { return m_script->zipPath; }
    QString getUpdateVersionFromDownloadedInfoFile() override { return m_script->version; }
    bool isActive() override { return false; }
    QString getUpdateAttemptsKey(const QString& version) override { return makeUpdateAttemptsKey(m_mechanism, version); }
    QString getUpdateAttemptTimeKey(const QString& version) override
    {
        return makeUpdateAttemptTimeKey(m_mechanism, version);
    }
    bool clearProblematicUpdate(const QString& filePath) override
    {
        m_script->cleared.push_back(filePath);
        return true;
    }
    bool isOsSupported() override { return m_script->osSupported; }
    bool hasUpdateCheckFailed() override { return m_script->failCheck; }
    int getLastError() override { return 0; }

signals:
    void updateAvailable() override;
    void updateDownloaded() override;
    void updateCheckFailed(bool isFatalError) override;
    void updateDownloadFailed(bool isFatalError) override;
    void isActiveChanged(bool isActive) override;

private:
    QString m_mechanism;
    Script* m_script;
};

// What the updater asks of its controller; values meant for the settings
// are stored as the engine would store them.
struct OwnerRecord {
    std::vector<std::pair<QString, QString>> installs;
    std::vector<int> trayTypes;
    int quits = 0;
};

class RecordingOwner : public AutoUpdaterOwner {
public:
    explicit RecordingOwner(OwnerRecord* record) : m_record(record) {}
    void setUpdateAttemptsPerVersion(const QString& version, int attempts) override
    {
        VELSettingsCache::instance().store("UpdateAttempts_" + version.toStdString(),
                                           std::make_shared<VELSettingsCache::CacheItemInt>(attempts));
    }
    void setCurrentlyDownloadedUpdateVersion(const QString& version) override
    {
        VELSettingsCache::instance().store("CurrentlyDownloadedUpdateVersion",
                                           std::make_shared<VELSettingsCache::CacheItemString>(version.toStdString()));
    }
    void triggerDaemonToInstallUpgrade(const QString& installerPath, const QString& version) override
    {
        m_record->installs.emplace_back(installerPath, version);
    }
    void showTrayMessage(int type, const QString&, const QString&, int, int) override
    {
        m_record->trayTypes.push_back(type);
    }
    void quit() override { ++m_record->quits; }

private:
    OwnerRecord* m_record;
};

// Answers the updater's dialogs by button label (the translation keys, as
// no translation is loaded) and records each: its text and informative
// text. A dialog without a queued answer is closed.
class DialogAnswers {
public:
    struct Shown {
        QString text;
        QString informative;
        QStringList buttons;
    };
    DialogAnswers()
    {
        VELDialog::setAnswerHookForTesting([this](QMessageBox& box) {
            Shown shown{box.text(), box.informativeText(), {}};
            const QList<QAbstractButton*> buttons = box.buttons();
            for (QAbstractButton* button : buttons)
                if (!button->text().isEmpty())
                    shown.buttons << button->text();
            // The help button sits below the box, its title as its tool tip.
            QPushButton* help = box.findChild<QPushButton*>(QStringLiteral("helpButton"));
            if (help)
                shown.buttons << help->toolTip();
            m_shown.push_back(shown);
            const QString label = m_answers.empty() ? QString() : m_answers.front();
            if (!m_answers.empty())
                m_answers.pop_front();
            if (help && !label.isEmpty() && help->toolTip() == label) {
                help->click();
                return;
            }
            for (QAbstractButton* button : buttons)
                if (!label.isEmpty() && button->text() == label) {
                    button->click();
                    return;
                }
            box.reject();
        });
    }
    ~DialogAnswers() { VELDialog::setAnswerHookForTesting({}); }
    void answer(const char* label) { m_answers.push_back(QString::fromLatin1(label)); }
    const std::vector<Shown>& shown() const { return m_shown; }

private:
    std::deque<QString> m_answers;
    std::vector<Shown> m_shown;
};

// URLs handed to the desktop for one scheme, captured instead of opened.
using guisupporttest::UrlCatcher;

} // namespace updatertest
