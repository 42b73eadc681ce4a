// The translator under the QML engine: documents compiled on the engine's
// loader thread ask it for their texts (a colour given by qsTr is checked
// there) while the GUI thread looks texts up and loads languages. Run under
// ThreadSanitizer, an unguarded table is reported here.
#include "gui/shell/TaveloTranslator.h"

#include "tests/support/RuntimeFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

// Qt's QML library is not built for ThreadSanitizer: its own hand-over
// between the loader thread and the GUI thread is invisible there, so what it
// frees of its own is not reported. Qt's wait conditions sit on its own
// futex-based mutexes, which ThreadSanitizer does not see either, so a wake
// ordered before the condition's destruction looks like a race. Accesses in
// our code stay checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Qml.so.5\n"
           "race:QWaitCondition::~QWaitCondition\n";
}

static void initThreadsStrings()
{
    Q_INIT_RESOURCE(threads);
}

namespace {

constexpr int kColours = 40;
constexpr int kDocuments = 24;

// Counts the look-ups made on threads other than the one that made it.
class ObservedTranslator : public TaveloTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        if (QThread::currentThread() != thread())
            ++otherThreadLookUps;
        return TaveloTranslator::translate(context, sourceText, disambiguation, n);
    }
    mutable std::atomic<int> otherThreadLookUps{0};
};

TEST(TaveloTranslatorThreads, LoaderThreadAndGuiThreadShareTheTables)
{
    initThreadsStrings();
    int argc = 1;
    char name[] = "translator_threads";
    char* argv[] = {name, nullptr};
    // Colours are Qt Quick's: its module checks them, on an off-screen
    // platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::ensureRuntimeFolder();
    QGuiApplication app(argc, argv);
    ASSERT_TRUE(TaveloTranslator::setCurrentLanguage(QStringLiteral("nl")));
    ObservedTranslator translator;
    QCoreApplication::installTranslator(&translator);

    // Documents whose colours come from the current language's texts.
    testsupport::TempDir folder("omvpn-translator-threads");
    std::vector<QUrl> documents;
    for (int d = 0; d < kDocuments; ++d) {
        const std::string path = folder.file("Colours" + std::to_string(d) + ".qml");
        std::ofstream out(path);
        out << "import QtQuick 2.0\nQtObject {\n";
        for (int c = 0; c < kColours; ++c)
            out << "    property color c" << c << ": qsTr(\"colour_" << (c + d) % kColours << "\")\n";
        out << "}\n";
        documents.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    }

    QQmlEngine engine;
    std::vector<std::unique_ptr<QQmlComponent>> components;
    for (const QUrl& url : documents)
        components.push_back(std::make_unique<QQmlComponent>(&engine, url, QQmlComponent::Asynchronous));
    const auto loading = [&] {
        for (const auto& component : components)
            if (component->isLoading())
                return true;
        return false;
    };
    // Meanwhile the GUI thread looks up and loads languages, as a language
    // change in the settings does.
    int rounds = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            translator.loadTaveloTranslation(rounds % 2 ? QStringLiteral("sv") : QStringLiteral("nl"));
            EXPECT_EQ(translator.translate("TaveloTranslator", "colour_3", nullptr, -1), QStringLiteral("#102033"));
            ++rounds;
            QCoreApplication::processEvents();
            return !loading();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(0)));

    EXPECT_GT(translator.otherThreadLookUps.load(), 0) << "the loader thread asked for texts";
    for (size_t d = 0; d < components.size(); ++d) {
        ASSERT_TRUE(components[d]->isReady()) << components[d]->errorString().toStdString();
        std::unique_ptr<QObject> object(components[d]->create());
        ASSERT_NE(object, nullptr);
        const int first = static_cast<int>(d) % kColours;
        EXPECT_EQ(object->property("c0").value<QColor>(), QColor(0x10, 0x20, 0x30 + first)) << d;
    }
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
