// The GUI controller as Tavelo composes it (customization, read-only
// settings, the translator, the SDK initialized against the engine, init and
// the binding of the window), bound to a window made from the window
// contract instead of the shipped one. A test places it in the application
// bundle of its root prefix, where the SDK finds its bundle, and drives it
// through a command pipe; it prints one JSON line per event on standard
// output. This program is a test target.
//
//   gui-controller-probe <command pipe>
//
// Environment: OMTEST_BACKEND_URL and OMTEST_BACKEND_CA_FILE name the
// backend for the SDK's initialization (both optional).
//
// Commands, one per line:
//   raise <signature> <JSON array>   raises a root signal ("startVpn(QString)" ["se-sto"])
//   get <property>                   prints {"property": name, "value": value}
//   set <property> <JSON value>      writes a root property, as the window's own state would be
//   invoke <slot>                    calls a slot of the controller without arguments
//   init                             calls init(false) again
//   requests <n>                     sends n JSON requests (protection log), prints the time taken
//   setconnectatstartup <0|1>        the facade call of that switch, prints its result and the time taken
//   ticks                            prints how often a 50 ms timer has fired
//   activation                       prints whether the window was brought forward, and clears that
//   sites                            prints the ids of the sites the SDK knows, each site's id,
//                                    group id and long name, and the id of the SDK's current site
//   sitelist                         prints the location list's rows ([id, group, automatic, long
//                                    name, flag picture]) and the recent list's ids
//   protocols                        prints the protocol list's rows and the SDK's supported ids
//   answer <button title>            queues the answer to the next dialog; "<leave open>" leaves it
//                                    on screen and reports when it closes
//   model <property>                 prints the rows of the list model the root property holds, each
//                                    row as a map from role name to value
//   appdata                          prints the app data the controller hands its analytics events
// Events: {"event":"ready"}, {"event":"call","name":..,"args":[..],"guiThread":bool},
// {"event":"index","value":n} for each write of "pCurrentSiteIndex",
// {"event":"dialog","text":..,"informative":..,"sheet":bool,"buttons":[..]}
// for each modal box and each sheet on the window alike, answered with the
// queued answer or, without one, closed without a button (so no dialog that
// offers to try again can repeat for ever); {"event":"dialog closed","text":..}
// when a dialog left open closes; {"event":"url","url":..,"ms":n} for each
// page the program opens (n: milliseconds since the last answered dialog);
// {"event":"exit","code":n}.
#include "gui/controller/IpcClient.h"
#include "gui/controller/PvpnGui.h"
#include "gui/shell/QTaveloApplication.h"
#include "gui/shell/VELDialog.h"
#include "gui/shell/WindowHelpers.h"
#include "gui/support/VELUrlOpener.h"
#include "sdk/OmVpn.h"
#include "tests/gui/contract/RecordingRoot.h"
#include "tests/gui/support/GuiProbeProcess.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QPointer>
#include <QMessageBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>

namespace {

using guiprobe::print;

// Prints each value the window's selected row takes, as it is written: a
// forced rebuild writes -1 first, so the window sees the row anew.
class IndexPrinter : public QObject {
    Q_OBJECT
public:
    explicit IndexPrinter(QObject* window) : m_window(window) {}
public slots:
    void changed() { print({{"event", "index"}, {"value", m_window->property("pCurrentSiteIndex").toInt()}}); }

private:
    QObject* m_window;
};

// Answers the dialogs as they come, with the answers the test queued.
class DialogAnswers {
public:
    static constexpr const char* kLeaveOpen = "<leave open>";

    void queue(const QString& title) { m_answers.push_back(title); }
    void answer(QMessageBox& box)
    {
        QJsonArray titles;
        for (QAbstractButton* button : box.buttons())
            if (!button->text().isEmpty())
                titles.append(button->text());
        print({{"event", "dialog"},
               {"text", box.text()},
               {"informative", box.informativeText()},
               {"sheet", box.windowModality() == Qt::WindowModal},
               {"buttons", titles}});
        const QString wanted = m_answers.empty() ? QString() : m_answers.front();
        if (!m_answers.empty())
            m_answers.pop_front();
        m_answered.start();
        if (wanted == QLatin1String(kLeaveOpen)) {
            const QString text = box.text();
            QObject::connect(&box, &QDialog::finished, [text] { print({{"event", "dialog closed"}, {"text", text}}); });
            return;
        }
        for (QAbstractButton* button : box.buttons())
            if (!wanted.isEmpty() && button->text() == wanted) {
                button->click();
                return;
            }
        box.reject();
    }
    qint64 sinceAnswer() const { return m_answered.isValid() ? m_answered.elapsed() : -1; }

private:
    std::deque<QString> m_answers;
    QElapsedTimer m_answered;
};

// Takes the pages the program opens (once they passed the opener's
// checks) in place of the desktop's browser.
void catchOpenedPages(const DialogAnswers& answers)
{
    VELUrlOpener::setLauncherForTesting([&answers](const QUrl& url) {
        print({{"event", "url"}, {"url", url.toString()}, {"ms", answers.sinceAnswer()}});
        return true;
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <command pipe>\n", argv[0]);
        return 2;
    }
    if (!guiprobe::prepareProcess())
        return 3;
    // The application object that knows the main window, on which the
    // program shows its sheets.
    QTaveloApplication application(argc, argv);
    guiprobe::installEnglishTranslator();
    DialogAnswers answers;
    VELDialog::setAnswerHookForTesting([&answers](QMessageBox& box) { answers.answer(box); });
    catchOpenedPages(answers);

    if (!guiprobe::initializeSdk()) {
        print({{"event", "sdk failed"}});
        return 4;
    }

    windowcontract::RecordingRoot root;
    if (!root.window()) {
        std::fprintf(stderr, "%s\n", root.errors().toUtf8().constData());
        return 5;
    }
    QThread* guiThread = QThread::currentThread();
    WindowActivation activation;
    auto gui = std::make_unique<PvpnGui>();
    if (!gui->init(false)) {
        print({{"event", "init failed"}});
        return 6;
    }
    IndexPrinter indexPrinter(root.window());
    QObject::connect(root.window(), SIGNAL(pCurrentSiteIndexChanged()), &indexPrinter, SLOT(changed()));
    // Every change of the lists is checked against the model rules as it
    // happens; a broken one ends the probe.
    const auto fatal = QAbstractItemModelTester::FailureReportingMode::Fatal;
    QAbstractItemModelTester sitesTester(&gui->sites(), fatal);
    QAbstractItemModelTester recentTester(&gui->recentSites(), fatal);
    QAbstractItemModelTester protocolsTester(&gui->protocols(), fatal);
    gui->setWindow(nullptr, root.window(), false, &activation);
    application.setGui(root.window(), nullptr);

    // Each recorded call is printed as it happens.
    size_t printed = 0;
    QTimer calls;
    auto printCalls = [&] {
        const auto all = root.calls();
        for (; printed < all.size(); ++printed) {
            const auto& call = all[printed];
            print({{"event", "call"},
                   {"name", call.name},
                   {"args", QJsonArray::fromVariantList(call.arguments)},
                   {"guiThread", call.thread == guiThread}});
        }
    };
    QObject::connect(&calls, &QTimer::timeout, printCalls);
    calls.start(20);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);

    guiprobe::CommandPipe commands(argv[1], [&](const QString& line) {
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("raise")) {
            const QString signature = rest.section(QLatin1Char(' '), 0, 0);
            const QVariantList arguments =
                QJsonDocument::fromJson(rest.section(QLatin1Char(' '), 1).toUtf8()).array().toVariantList();
            print({{"event", "raised"},
                   {"signature", signature},
                   {"ok", root.raise(signature.toLatin1().constData(), arguments)}});
        } else if (verb == QLatin1String("get")) {
            print({{"event", "property"},
                   {"property", rest},
                   {"value", QJsonValue::fromVariant(root.window()->property(rest.toLatin1().constData()))}});
        } else if (verb == QLatin1String("set")) {
            const QString name = rest.section(QLatin1Char(' '), 0, 0);
            const QJsonDocument value =
                QJsonDocument::fromJson("[" + rest.section(QLatin1Char(' '), 1).toUtf8() + "]");
            print({{"event", "set"},
                   {"property", name},
                   {"ok", root.window()->setProperty(name.toLatin1().constData(),
                                                     value.array().at(0).toVariant())}});
        } else if (verb == QLatin1String("invoke")) {
            print({{"event", "invoked"},
                   {"slot", rest},
                   {"ok", QMetaObject::invokeMethod(gui.get(), rest.toLatin1().constData())}});
        } else if (verb == QLatin1String("init")) {
            print({{"event", "init"}, {"ok", gui->init(false)}});
        } else if (verb == QLatin1String("requests")) {
            QElapsedTimer took;
            took.start();
            for (int i = 0; i < rest.toInt(); ++i)
                gui->getIpcClient()->protectionLogRequested();
            print({{"event", "requests"}, {"ms", static_cast<qint64>(took.elapsed())}});
        } else if (verb == QLatin1String("setconnectatstartup")) {
            QElapsedTimer took;
            took.start();
            const bool result = gui->getIpcClient()->setConnectTaveloWhenStarted(rest.toInt() != 0);
            print({{"event", "facade"}, {"result", result}, {"ms", static_cast<qint64>(took.elapsed())}});
        } else if (verb == QLatin1String("ticks")) {
            print({{"event", "ticks"}, {"count", ticks}});
        } else if (verb == QLatin1String("sites")) {
            QJsonArray ids;
            QJsonArray sites;
            OmVpnSDK::SiteList* all = OmVpnSDK::OmVpn::instance()->getAllSites();
            auto text = [](const char* value) { return QString::fromUtf8(value ? value : ""); };
            for (size_t i = 0; all && i < all->numSites(); ++i)
                if (const OmVpnSDK::Site* site = all->getSiteAt(i)) {
                    ids.append(text(site->getId()));
                    sites.append(QJsonObject{{"id", text(site->getId())},
                                             {"group", text(site->getGroupId())},
                                             {"long", text(site->getDisplayNameLong())}});
                }
            OmVpnSDK::OmVpn::freeSiteList(all);
            OmVpnSDK::Site* current = OmVpnSDK::OmVpn::instance()->getCurrentSite();
            const QString currentId = current ? text(current->getId()) : QString();
            OmVpnSDK::OmVpn::freeSite(current);
            print({{"event", "sites"}, {"ids", ids}, {"sites", sites}, {"current", currentId}});
        } else if (verb == QLatin1String("sitelist")) {
            QJsonArray rows;
            for (int row = 0; row < gui->sites().rowCount(); ++row) {
                const QVariantMap values = gui->sites().get(row);
                rows.append(QJsonArray{values.value(QStringLiteral("id")).toString(),
                                       values.value(QStringLiteral("group")).toString(),
                                       values.value(QStringLiteral("automatic")).toBool(),
                                       values.value(QStringLiteral("nameLong")).toString(),
                                       values.value(QStringLiteral("flagImage")).toString()});
            }
            QJsonArray recent;
            for (int row = 0; row < gui->recentSites().rowCount(); ++row)
                recent.append(gui->recentSites().get(row).value(QStringLiteral("id")).toString());
            print({{"event", "sitelist"}, {"rows", rows}, {"recent", recent}});
        } else if (verb == QLatin1String("protocols")) {
            QJsonArray rows;
            for (int row = 0; row < gui->protocols().rowCount(); ++row)
                rows.append(QJsonObject::fromVariantMap(gui->protocols().get(row)));
            // The engine's list as the SDK mirrors it.
            OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
            std::vector<OmVpnSDK::VpnProtocol> ids(static_cast<size_t>(std::max(0, sdk->getNumberOfSupportedVpnProtocols())));
            int count = static_cast<int>(ids.size());
            QJsonArray supported;
            if (!ids.empty() && sdk->getSupportedVpnProtocols(ids.data(), count))
                for (int i = 0; i < count; ++i)
                    supported.append(static_cast<int>(ids[static_cast<size_t>(i)]));
            print({{"event", "protocols"}, {"rows", rows}, {"supported", supported}});
        } else if (verb == QLatin1String("answer")) {
            answers.queue(rest);
        } else if (verb == QLatin1String("model")) {
            const QVariant value = root.window()->property(rest.toLatin1().constData());
            const auto* model = qobject_cast<const QAbstractItemModel*>(value.value<QObject*>());
            QJsonArray rows;
            for (int row = 0; model && row < model->rowCount(); ++row) {
                QJsonObject values;
                const QHash<int, QByteArray> roles = model->roleNames();
                for (auto role = roles.cbegin(); role != roles.cend(); ++role)
                    values.insert(QString::fromLatin1(role.value()),
                                  QJsonValue::fromVariant(model->data(model->index(row, 0), role.key())));
                rows.append(values);
            }
            print({{"event", "model"}, {"property", rest}, {"found", model != nullptr}, {"rows", rows}});
        } else if (verb == QLatin1String("activation")) {
            print({{"event", "activation"}, {"broughtForward", activation.broughtForward}});
            activation.broughtForward = false;
        } else if (verb == QLatin1String("appdata")) {
            const QByteArray data = QString::fromStdWString(gui->getAppData()).toUtf8();
            print({{"event", "appdata"}, {"data", QJsonDocument::fromJson(data).object()}});
        }
    });
    if (!commands.opened())
        return 7;
    print({{"event", "ready"}});
    const int code = QApplication::exec();
    printCalls();
    print({{"event", "exit"}, {"code", code}});
    VELUrlOpener::setLauncherForTesting({});
    VELDialog::setAnswerHookForTesting({});
    application.setGui(nullptr, nullptr);
    gui.reset();
    return 0;
}

#include "ControllerProbe.moc"
