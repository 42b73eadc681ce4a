// The messenger's signal in both of its forms, and the broker passing
// received messages through a subclass's override.
#include "gui/support/OMMessageBroker.h"
#include "gui/support/OMMessenger.h"

#include "common/Log.h"

#include <gtest/gtest.h>

#include <QMetaMethod>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Received = std::vector<std::pair<QString, bool>>;

// Sender and receivers share a thread, so the lambdas run inside send() and no event loop is
// needed before the results are compared.
TEST(Messenger, BothSignalFormsCarryTheMessageAndTheFlag)
{
    OMMessenger messenger;
    Received twoArgs;
    std::vector<QString> oneArg;
    QObject::connect(&messenger, &OMMessenger::message,
                     [&](const QVariant& msg, bool admin) { twoArgs.push_back({msg.toString(), admin}); });
    // A receiver that takes the message alone.
    QObject::connect(&messenger, &OMMessenger::message, [&](const QVariant& msg) { oneArg.push_back(msg.toString()); });

    messenger.send(QStringLiteral("plain"));
    messenger.send(QStringLiteral("admin"), true);
    // Calls send() by name with the message alone, as a caller that knows only the meta-object
    // does; the flag then arrives as false.
    ASSERT_TRUE(QMetaObject::invokeMethod(&messenger, "send", Q_ARG(QVariant, QStringLiteral("invoked"))));

    EXPECT_EQ(twoArgs, (Received{{"plain", false}, {"admin", true}, {"invoked", false}}));
    EXPECT_EQ(oneArg, (std::vector<QString>{"plain", "admin", "invoked"}));

    const QMetaObject* meta = messenger.metaObject();
    EXPECT_STREQ(meta->className(), "OMMessenger");
    // The default argument gives the signal and the slot a second, shorter signature each. Lookup
    // compares normalized text, so these strings have no spaces and no const reference.
    for (const char* signature : {"message(QVariant,bool)", "message(QVariant)", "send(QVariant,bool)", "send(QVariant)"})
        EXPECT_GE(meta->indexOfMethod(signature), 0) << signature;
}

// Records what reaches the override. The using-declaration keeps the base's one-argument form
// callable, which the override would otherwise hide.
class RecordingBroker : public OMMessageBroker {
public:
    using OMMessageBroker::handleReceivedMessage;
    void handleReceivedMessage(const QVariant& message, bool isMsgFromAdminProcess) override
    {
        overridden.push_back({message.toString(), isMsgFromAdminProcess});
        // Passing the call on to the base is what makes the messenger emit the message.
        OMMessageBroker::handleReceivedMessage(message, isMsgFromAdminProcess);
    }
    Received overridden;
};

TEST(MessageBroker, ReceivedMessagesReachTheOverrideAndTheMessenger)
{
    std::vector<std::string> log;
    OM::Log::setLevel(OM::LogTrace);
    OM::Log::setLineSink([&](OM::LogLevel, const std::string& line) { log.push_back(line); });

    RecordingBroker broker;
    Received delivered;
    QObject::connect(broker.messenger(), &OMMessenger::message,
                     [&](const QVariant& msg, bool admin) { delivered.push_back({msg.toString(), admin}); });
    broker.handleReceivedMessage(QStringLiteral("one"));
    broker.handleReceivedMessage(QStringLiteral("two"), true);
    // The sink refers to the local log, so it is replaced before that vector goes away.
    OM::Log::restoreConsoleSink();

    EXPECT_EQ(broker.overridden, (Received{{"one", false}, {"two", true}}));
    EXPECT_EQ(delivered, broker.overridden);
    // Three lines for two messages: "one" passes through the one-argument form and then the
    // two-argument form, "two" through the latter only. Whole lines are compared, so a line that
    // also held the message wouldn't count.
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("handleReceivedMessage: ")) +
                  std::count(log.begin(), log.end(), std::string("handleReceivedMessage:")),
              3)
        << "one line per call, none for the message itself";

    int marker = 0;
    EXPECT_EQ(broker.messageHandler(), nullptr);
    broker.setMessageHandler(&marker);
    EXPECT_EQ(broker.messageHandler(), &marker);
    // The subclass has no Q_OBJECT of its own, so the base's name is reported.
    EXPECT_EQ(broker.metaObject()->className(), std::string("OMMessageBroker"));
}

} // namespace
