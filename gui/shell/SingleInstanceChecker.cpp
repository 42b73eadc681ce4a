/*
 * Keeps a second GUI of the same user from running beside the first, and lets one holder at a time
 * onto the machine-wide lock. The per-user checker derives a key from the customization, device
 * and user ids, and that key names the record file of a shared segment.
 * anotherInstanceExistsAlready() must come first: it creates the segment and decides whether this
 * object is the holder. A start that lost then raises the segment's byte with
 * askHolderToComeForward(), and the holder notices the change in comeForwardAsked(). The all-users
 * checker wraps a lock made for the product's group instead and has no such signal.
 */
#include "gui/shell/SingleInstanceChecker.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "gui/support/VELGuiCustomization.h"
#include "platform/directory/Directory.h"
#include "platform/sharedlock/SharedLock.h"
#include "platform/userruntime/UserRuntimeFolder.h"
#include "platform/usersegment/UserSegment.h"

namespace {

std::string sha256Hex(const std::string& text)
{
    return makeSaltedSha256Hex(text, std::string());
}

// Without readable settings the id is empty, and the key texts are then built from their remaining
// parts.
std::string guiDeviceId()
{
    const SettingsManager* settings = SettingsManager::initializeReadOnly();
    return settings ? settings->getDeviceId() : std::string();
}

// An empty result is passed on as the record file, which makes canBeHeld() false and
// anotherInstanceExistsAlready() answer true.
std::string perUserRecordFile(const std::string& key)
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

SingleInstanceCheckerBase::SingleInstanceCheckerBase(const std::string& key, const std::string& recordFile)
    : m_key(key), m_recordFile(recordFile), m_segment(std::make_unique<OM::UserSegment>(recordFile))
{
    OM::Log(OM::LogDebug, "SingleInstanceCheckerBase") << "id:" << key;
}

// The last process to let go of the segment removes it, which frees the lock.
SingleInstanceCheckerBase::~SingleInstanceCheckerBase() = default;

bool SingleInstanceCheckerBase::askHolderToComeForward()
{
    // The holder has no one to ask, and raising its own byte would make its next
    // comeForwardAsked() report an ask.
    if (m_holding)
        return false;
    // A checker that attached to the holder's segment (a restart) asks
    // through it; otherwise it attaches for the ask only. The count only has
    // to change: a lost increment of two starts at once still changes it.
    const bool attachedBefore = m_segment->attached();
    if (!attachedBefore && !m_segment->attach()) {
        OM::Log(OM::LogWarning, "askHolderToComeForward") << "Cannot reach the running instance";
        return false;
    }
    // The holder reads this byte from another process, so the access is volatile. The cast wraps
    // 255 to 0, which still differs from the value last seen.
    volatile unsigned char* count = m_segment->byte();
    *count = static_cast<unsigned char>(*count + 1);
    // An attachment that was there before the ask stays, because it keeps the segment alive until
    // this checker goes too.
    if (!attachedBefore)
        m_segment->detach();
    OM::Log(OM::LogInfo, "askHolderToComeForward") << "Asked the running instance to come forward";
    return true;
}

bool SingleInstanceCheckerBase::comeForwardAsked()
{
    if (!m_holding || !m_segment->attached())
        return false;
    // The byte is read once, so the value compared is the value remembered. Asks between two looks
    // merge: a count going from 4 to 7 gives one true, then false.
    const unsigned char count = *m_segment->byte();
    if (count == m_asksSeen)
        return false;
    m_asksSeen = count;
    return true;
}

bool SingleInstanceCheckerBase::anotherInstanceExistsAlready(bool attachIfExists)
{
    // Without a record file the result is Failed and the segment is not touched.
    const OM::UserSegment::Result result =
        m_recordFile.empty() ? OM::UserSegment::Result::Failed : m_segment->create();
    m_holding = result == OM::UserSegment::Result::Created;
    if (m_holding && m_segment->clearedStale())
        OM::Log(OM::LogInfo, "anotherInstanceExistsAlready") << "Attached and detached stale shared memory, try create new";
    if (m_holding) {
        // The byte's present value becomes the baseline, so that comeForwardAsked() reports
        // changes from here on.
        m_asksSeen = *m_segment->byte();
        return false;
    }
    OM::Log(OM::LogInfo, "anotherInstanceExistsAlready") << "Another instance already running";
    // Attaching makes sense for Exists alone; after Failed there may be no segment of a holder.
    if (attachIfExists && result == OM::UserSegment::Result::Exists)
        m_segment->attach();
    return true;
}

SingleRunningInstanceChecker::SingleRunningInstanceChecker()
    : SingleRunningInstanceChecker(sha256Hex(singleRunningInstanceKeyText()))
{
}

SingleRunningInstanceChecker::SingleRunningInstanceChecker(const std::string& key)
    : SingleInstanceCheckerBase(key, perUserRecordFile(key))
{
}

// The key serves the log and key(); the lock itself is chosen by the group's id.
SingleAccessForAllUsersChecker::SingleAccessForAllUsersChecker()
    : m_key(sha256Hex(singleAccessForAllUsersKeyText()))
{
    OM::Log(OM::LogDebug, "SingleAccessForAllUsersChecker") << "id:" << m_key;
    // The lock is shared by the processes of the product's group; without
    // the group (no set-up yet) there is none.
    OM::GroupAccount group;
    if (OM::Directory::groupByName(getClientGroupName(), group))
        m_lock = std::make_unique<OM::SharedLock>(group.gid);
}

SingleAccessForAllUsersChecker::~SingleAccessForAllUsersChecker() = default;

bool SingleAccessForAllUsersChecker::stillHeld() const
{
    return m_lock && m_lock->stillHeld();
}

void SingleAccessForAllUsersChecker::progressed()
{
    if (m_lock)
        m_lock->progressed();
}

bool SingleAccessForAllUsersChecker::anotherUserHasAccess()
{
    if (!m_lock) {
        m_unavailable = true;
        OM::Log(OM::LogError, "anotherUserHasAccess")
            << "No machine-wide lock to take: the product's group " << getClientGroupName() << " is missing";
        return true;
    }
    // Taken returns false; the other results return true, and m_unavailable tells a failure from a
    // lock held elsewhere. It is set anew on each call, so a later attempt clears an earlier
    // failure.
    const OM::SharedLock::Result result = m_lock->tryLock();
    m_unavailable = result == OM::SharedLock::Result::Failed;
    if (result == OM::SharedLock::Result::Taken)
        return false;
    if (m_unavailable)
        OM::Log(OM::LogError, "anotherUserHasAccess") << "No machine-wide lock to take";
    else
        OM::Log(OM::LogInfo, "anotherInstanceExistsAlready") << "Another instance already running";
    return true;
}
