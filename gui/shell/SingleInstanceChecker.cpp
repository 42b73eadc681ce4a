#include "gui/shell/SingleInstanceChecker.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/support/VELGuiCustomization.h"
#include "platform/sharedlock/SharedLockFile.h"
#include "platform/userruntime/UserRuntimeFolder.h"

#include <QFile>
#include <QSharedMemory>
#include <QString>
#include <QStringList>

namespace {

constexpr int kKeyFileRetries = 3;

std::string sha256Hex(const std::string& text)
{
    return makeSaltedSha256Hex(text, std::string());
}

std::string guiDeviceId()
{
    const SettingsManager* settings = SettingsManager::initializeReadOnly();
    return settings ? settings->getDeviceId() : std::string();
}

std::string perUserNativeKeyFile(const std::string& key)
{
    const std::string folder = OM::ensureUserRuntimeFolder();
    if (folder.empty()) {
        OM::Log(OM::LogError, "SingleRunningInstanceChecker") << "No private runtime folder for the instance lock";
        return std::string();
    }
    return folder + "/instance-" + key;
}

} // namespace

std::string singleRunningInstanceKeyText()
{
    return getCustomizationBundleId() + guiDeviceId() + getUserIdString();
}

std::string singleAccessForAllUsersKeyText()
{
    return getCustomizationBundleId() + guiDeviceId() + "glall";
}

SingleInstanceCheckerBase::SingleInstanceCheckerBase(const std::string& key, const std::string& nativeKeyFile)
    : m_key(key), m_nativeKeyFile(nativeKeyFile)
{
    OM::Log(OM::LogDebug, "SingleInstanceCheckerBase") << "id:" << key;
    m_memory = newSegment();
}

std::unique_ptr<QSharedMemory> SingleInstanceCheckerBase::newSegment() const
{
    auto memory = std::make_unique<QSharedMemory>();
    memory->setNativeKey(QString::fromStdString(m_nativeKeyFile));
    return memory;
}

SingleInstanceCheckerBase::~SingleInstanceCheckerBase()
{
    // The last process to let go removes the segment, which frees the lock.
    if (m_memory->isAttached())
        m_memory->detach();
}

bool SingleInstanceCheckerBase::create()
{
    // A segment object that failed once keeps failing with a native key
    // (its lock's key is left unusable), so every step starts afresh.
    m_memory = newSegment();
    m_holding = !m_memory->nativeKey().isEmpty() && m_memory->create(1, QSharedMemory::ReadWrite);
    if (m_holding) {
        m_asksSeen = 0;
        *static_cast<volatile unsigned char*>(m_memory->data()) = 0;
    }
    return m_holding;
}

bool SingleInstanceCheckerBase::askHolderToComeForward()
{
    if (m_holding)
        return false;
    // A checker that attached to the holder's segment (a restart) asks
    // through it; otherwise it attaches for the ask only. The count only has
    // to change: a lost increment of two starts at once still changes it.
    const bool attachedBefore = m_memory->isAttached();
    if (!attachedBefore && !attach()) {
        OM::Log(OM::LogWarning, "askHolderToComeForward") << "Cannot reach the running instance";
        return false;
    }
    auto* count = static_cast<volatile unsigned char*>(m_memory->data());
    *count = static_cast<unsigned char>(*count + 1);
    if (!attachedBefore)
        m_memory->detach();
    OM::Log(OM::LogInfo, "askHolderToComeForward") << "Asked the running instance to come forward";
    return true;
}

bool SingleInstanceCheckerBase::comeForwardAsked()
{
    if (!m_holding || !m_memory->isAttached())
        return false;
    const unsigned char count = *static_cast<volatile const unsigned char*>(m_memory->constData());
    if (count == m_asksSeen)
        return false;
    m_asksSeen = count;
    return true;
}

bool SingleInstanceCheckerBase::attach()
{
    m_memory = newSegment();
    return m_memory->attach(QSharedMemory::ReadWrite);
}

bool SingleInstanceCheckerBase::anotherInstanceExistsAlready(bool attachIfExists)
{
    if (create())
        return false;
    // The system names a segment by a short number derived from the key
    // file's inode, so another user's segment can carry the number of this
    // user's private file (by chance or on purpose). A segment this user may
    // not attach to is never this user's own GUI: a new key file gives a new
    // number.
    // The old file is set aside until the new one exists, since a file
    // system hands a freed inode straight to the next new file.
    bool attached = attach();
    QStringList setAside;
    for (int retry = 0; !attached && m_memory->error() == QSharedMemory::PermissionDenied
                        && retry < kKeyFileRetries;
         ++retry) {
        OM::Log(OM::LogWarning, "anotherInstanceExistsAlready") << "Segment number taken by another user, new key file";
        const QString keyFile = QString::fromStdString(m_nativeKeyFile);
        setAside.append(keyFile + QStringLiteral(".taken") + QString::number(retry));
        QFile::remove(setAside.last());
        QFile::rename(keyFile, setAside.last());
        const bool created = create();
        for (const QString& old : setAside)
            if (created)
                QFile::remove(old);
        if (created)
            return false;
        attached = attach();
    }
    for (const QString& old : setAside)
        QFile::remove(old);
    // Attaching and detaching removes a segment nobody holds any more (its
    // holder crashed); a live holder keeps it.
    if (attached && m_memory->detach()) {
        OM::Log(OM::LogInfo, "anotherInstanceExistsAlready") << "Attached and detached stale shared memory, try create new";
        if (create())
            return false;
    }
    OM::Log(OM::LogInfo, "anotherInstanceExistsAlready") << "Another instance already running";
    if (attachIfExists)
        attach();
    return true;
}

SingleRunningInstanceChecker::SingleRunningInstanceChecker()
    : SingleRunningInstanceChecker(sha256Hex(singleRunningInstanceKeyText()))
{
}

SingleRunningInstanceChecker::SingleRunningInstanceChecker(const std::string& key)
    : SingleInstanceCheckerBase(key, perUserNativeKeyFile(key))
{
}

SingleAccessForAllUsersChecker::SingleAccessForAllUsersChecker()
    : m_key(sha256Hex(singleAccessForAllUsersKeyText())),
      m_lock(std::make_unique<OM::SharedLockFile>("update-" + m_key + ".lock"))
{
    OM::Log(OM::LogDebug, "SingleAccessForAllUsersChecker") << "id:" << m_key;
}

SingleAccessForAllUsersChecker::~SingleAccessForAllUsersChecker() = default;

bool SingleAccessForAllUsersChecker::anotherUserHasAccess()
{
    if (m_lock->tryLock() == OM::SharedLockFile::Result::Taken)
        return false;
    OM::Log(OM::LogInfo, "anotherInstanceExistsAlready") << "Another instance already running";
    return true;
}
