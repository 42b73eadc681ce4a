/*
 * Passes posted work straight on to the program's run loop.
 */
#include "sdk/helpertool/VELHelperToolMainQueue.h"

#include "platform/runloop/RunLoop.h"

void VELHelperToolRunLoopQueue::post(std::function<void()> work)
{
    m_loop.post(std::move(work));
}
