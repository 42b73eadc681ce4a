// The shipped window (qrc:///main.qml) with the GUI controller composed as
// Tavelo composes it (customization, read-only settings, the translator, the
// SDK initialized against the engine, init and the binding of the window).
// A test places it in the application bundle of its root prefix and drives
// the window as a user would, through a command pipe: QTest clicks on items
// found by objectName, item properties and geometry, screenshots. It prints
// one JSON line per event on standard output. This program is a test target.
//
//   gui-window-probe <command pipe>
//   gui-window-probe -r
//
// With "-r" the probe was started again by the window it composes, as Tavelo
// starts itself again after a restart of the service: it reads commands
// from the pipe OMTEST_PROBE_PIPE names and prints its process id first
// (it is not the test's child).
//
// Environment: OMTEST_BACKEND_URL and OMTEST_BACKEND_CA_FILE name the
// backend for the SDK's initialization (both optional).
//
// Commands, one per line (an objectName with blanks is given in double
// quotes):
//   item <objectName> [<property>,...]  prints the item's scene geometry, whether it
//                                       is visible, the properties asked for, whether a box
//                                       blocks the window, whether the window has the keyboard
//                                       and its X window's id
//   click <objectName> [<x>,<y>]        a left click in the item's middle, or at a point of the item,
//                                       the views it lies in scrolled to show it first; not ok
//                                       when the point stays outside the window or a clipping view
//   rows <objectName> <role>            the role's value in each row of the item's model
//                                       (of the loaded item's, for a Loader)
//   grab <png path>                     the window's picture
//   pick <path>                         in the file dialog shown, the path typed into its name field
//                                       and Enter pressed; not found while no file dialog is shown
//   get <property>                      a root property
//   invoke <slot>                       a slot of the controller without arguments
//   results                             the updater's check of the latest installation's result,
//                                       run now as its timer runs it after the start
//   answer <button title>               queues the answer to the next dialog: the button of that
//                                       title pressed, or "<leave open>" (the program closes it)
// Events: {"event":"ready"}, {"event":"item",...}, {"event":"clicked",...},
// {"event":"rows",...}, {"event":"picked",...}, {"event":"grabbed",...}, {"event":"property",...},
// {"event":"dialog","text":..,"informative":..,"buttons":[..],"shown":..,"window":..}
// (a controller dialog as it shows, with its X window, answered with the queued answer or else its
// default button), {"event":"dialog closed","text":..} (a dialog left open
// closed), {"event":"queued",...}, {"event":"installation","code":n} (the updater found the latest
// installation's result, 0 for success), {"event":"results checked"},
// {"event":"relaunched","pid":n}, {"event":"exit","code":n}.
#include "gui/app/TaveloStart.h"
#include "gui/controller/PvpnGui.h"
#include "gui/render3d/Om3dAppHooks.h"
#include "gui/shell/QTaveloApplication.h"
#include "gui/shell/TaveloFont.h"
#include "gui/shell/VELDialog.h"
#include "gui/shell/WindowHelpers.h"
#include "gui/updater/AutoUpdater.h"
#include "tests/gui/support/GuiProbeProcess.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

namespace {

using guiprobe::print;

// The visible item of that name first (pages keep hidden twins of some
// controls), else any.
QQuickItem* findItem(QQuickWindow* window, const QString& name)
{
    QQuickItem* hidden = nullptr;
    QList<QQuickItem*> next{window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                                : window->contentItem()};
    while (!next.isEmpty()) {
        QQuickItem* item = next.takeFirst();
        if (item->objectName() == name) {
            if (item->isVisible())
                return item;
            if (!hidden)
                hidden = item;
        }
        next << item->childItems();
    }
    // A closed popup's items are out of the scene, yet its lists hold rows.
    if (!hidden)
        for (QObject* root : {static_cast<QObject*>(window), static_cast<QObject*>(window->contentItem())})
            if (auto* found = root->findChild<QQuickItem*>(name))
                return found;
    return hidden;
}

bool reallyVisible(QQuickItem* item)
{
    for (; item; item = item->parentItem())
        if (!item->isVisible() || item->opacity() <= 0)
            return false;
    return true;
}

// Scrolls each view the item lies in until the item is inside its visible
// part (or, for an item taller than the view, the point to click), as a
// user scrolls before a click; the view's scroll position is the user's,
// so it is set within the view's bounds.
void scrollIntoView(QQuickItem* item, const QPointF& at)
{
    for (QQuickItem* view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable"))
            continue;
        QRectF box = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
        if (box.height() > view->height())
            box = QRectF(item->mapToItem(view, at), QSizeF(1, 1));
        const qreal contentY = view->property("contentY").toReal();
        const qreal highest = std::max<qreal>(0, view->property("contentHeight").toReal() - view->height());
        qreal wanted = contentY;
        if (box.bottom() > view->height())
            wanted = contentY + box.bottom() - view->height();
        if (box.top() < 0)
            wanted = contentY + box.top();
        view->setProperty("contentY", std::clamp<qreal>(wanted, 0, highest));
    }
}

// Whether the scene point lies inside the window and inside every ancestor
// that clips its children: a click elsewhere never reaches the item.
bool reachable(QQuickWindow* window, QQuickItem* item, const QPointF& scenePoint)
{
    if (!QRectF(QPointF(0, 0), window->size()).contains(scenePoint))
        return false;
    for (QQuickItem* clipper = item->parentItem(); clipper; clipper = clipper->parentItem())
        if (clipper->clip() && !clipper->contains(clipper->mapFromScene(scenePoint)))
            return false;
    return true;
}

QJsonObject describe(QQuickWindow* window, const QString& name, const QStringList& properties)
{
    // "modal": a box blocks the window (it takes no click until it goes);
    // "active": the window has the keyboard; "window": its X window.
    QJsonObject event{{"event", "item"},
                      {"name", name},
                      {"modal", QGuiApplication::modalWindow() != nullptr},
                      {"active", window->isActive()},
                      {"window", static_cast<qint64>(window->winId())}};
    QQuickItem* item = findItem(window, name);
    event.insert("found", item != nullptr);
    if (!item)
        return event;
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    event.insert("x", box.x());
    event.insert("y", box.y());
    event.insert("w", box.width());
    event.insert("h", box.height());
    event.insert("visible", reallyVisible(item));
    for (const QString& property : properties)
        event.insert(property, QJsonValue::fromVariant(item->property(property.toLatin1().constData())));
    return event;
}

} // namespace

int main(int argc, char** argv)
{
    const bool relaunched = argc >= 2 && std::strcmp(argv[1], "-r") == 0;
    const char* pipe = relaunched ? std::getenv("OMTEST_PROBE_PIPE") : argc >= 2 ? argv[1] : nullptr;
    if (!pipe) {
        std::fprintf(stderr, "usage: %s <command pipe> | -r\n", argv[0]);
        return 2;
    }
    if (!guiprobe::prepareProcess())
        return 3;
    // The 3D views read their images (the globe's, the map pin, the flags,
    // the graph's nodes) from the application's resources through the
    // hooks the start-up installs; without them every image is missing.
    om3dInstallAppHooks(false);
    // The product's application object: its boxes take the window's look,
    // and the ones shown on the window (sheets) need the window it knows.
    QTaveloApplication application(argc, argv);
    guiprobe::installEnglishTranslator();
    std::deque<QString> answers;
    VELDialog::setAnswerHookForTesting([&answers](QMessageBox& box) {
        QJsonArray titles;
        for (QAbstractButton* button : box.buttons())
            if (!button->text().isEmpty())
                titles.append(button->text());
        print({{"event", "dialog"},
               {"text", box.text()},
               {"informative", box.informativeText()},
               {"buttons", titles},
               {"shown", box.isVisible()},
               {"window", static_cast<qint64>(box.winId())}});
        const QString wanted = answers.empty() ? QString() : answers.front();
        if (!answers.empty())
            answers.pop_front();
        if (wanted == QLatin1String("<leave open>")) {
            const QString text = box.text();
            QObject::connect(&box, &QDialog::finished, [text] { print({{"event", "dialog closed"}, {"text", text}}); });
            return;
        }
        QAbstractButton* pressed = box.defaultButton();
        if (!wanted.isEmpty()) {
            pressed = nullptr;
            for (QAbstractButton* button : box.buttons())
                if (button->text() == wanted)
                    pressed = button;
        }
        if (pressed)
            pressed->click();
        else
            box.reject();
    });

    if (!guiprobe::initializeSdk()) {
        print({{"event", "sdk failed"}});
        return 4;
    }

    keepQmlCodeInterpreted();
    QQmlApplicationEngine engine;
    // The face of the bundle the probe runs in, as Tavelo's start-up sets it.
    setTaveloFont(TaveloFont::bundleFolder());
    registerTaveloQmlTypes();
    engine.load(QUrl(QStringLiteral("qrc:///main.qml")));
    QQuickWindow* window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 5;
    WindowActivation activation;
    auto gui = std::make_unique<PvpnGui>();
    if (!gui->init(false)) {
        print({{"event", "init failed"}});
        return 6;
    }
    gui->setWindow(nullptr, window, false, &activation);
    application.setGui(window, nullptr);
    InstallationResultHandler& results = gui->autoUpdater()->installationResults();
    QObject::connect(&results, &InstallationResultHandler::installationCompletedSuccessfully,
                     [] { print({{"event", "installation"}, {"code", 0}}); });
    QObject::connect(&results, &InstallationResultHandler::installationErrorGeneric,
                     [](int code) { print({{"event", "installation"}, {"code", code}}); });
    window->show();

    guiprobe::CommandPipe commands(pipe, [&](const QString& line) {
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        QString first = line.section(QLatin1Char(' '), 1, 1);
        QString rest = line.section(QLatin1Char(' '), 2);
        // A name with blanks (made from a network's name) comes in quotes.
        const int open = verb.size() + 1;
        if (line.size() > open && line.at(open) == QLatin1Char('"')) {
            const int close = line.indexOf(QLatin1Char('"'), open + 1);
            first = line.mid(open + 1, close < 0 ? -1 : close - open - 1);
            rest = close < 0 ? QString() : line.mid(close + 1).trimmed();
        }
        if (verb == QLatin1String("item")) {
            print(describe(window, first, rest.isEmpty() ? QStringList() : rest.split(QLatin1Char(','))));
        } else if (verb == QLatin1String("click")) {
            // A person clicks what the screen shows: the scene as a frame
            // draws it. Rendering one lays out every item first, so an item
            // a layout is about to move (a hint put in another room) is
            // clicked where it will be drawn, not where it was a moment ago.
            window->grabWindow();
            QQuickItem* item = findItem(window, first);
            bool ok = item && reallyVisible(item);
            if (ok) {
                QPointF at(item->width() / 2, item->height() / 2);
                if (!rest.isEmpty())
                    at = QPointF(rest.section(QLatin1Char(','), 0, 0).toDouble(),
                                 rest.section(QLatin1Char(','), 1, 1).toDouble());
                scrollIntoView(item, at);
                const QPointF point = item->mapToScene(at);
                ok = reachable(window, item, point);
                if (ok)
                    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point.toPoint());
            }
            print({{"event", "clicked"}, {"name", first}, {"ok", ok}});
        } else if (verb == QLatin1String("rows")) {
            QQuickItem* item = findItem(window, first);
            // A list made by a Loader is named by the Loader.
            if (auto* loaded = item ? item->property("item").value<QQuickItem*>() : nullptr)
                item = loaded;
            auto* model = item ? qobject_cast<QAbstractItemModel*>(item->property("model").value<QObject*>()) : nullptr;
            QJsonArray values;
            if (model) {
                const int role = model->roleNames().key(rest.toLatin1(), -1);
                for (int row = 0; row < model->rowCount(); ++row)
                    values.append(QJsonValue::fromVariant(model->data(model->index(row, 0), role)));
            }
            print({{"event", "rows"}, {"name", first}, {"found", model != nullptr}, {"values", values}});
        } else if (verb == QLatin1String("pick")) {
            // The path as a user types it into the dialog's name field.
            QLineEdit* field = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                    field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (field) {
                field->setFocus();
                field->clear();
                QTest::keyClicks(field, line.mid(verb.size() + 1));
                QTest::keyClick(field, Qt::Key_Return);
            }
            print({{"event", "picked"}, {"found", field != nullptr}});
        } else if (verb == QLatin1String("grab")) {
            const bool ok = window->grabWindow().save(first, "PNG");
            print({{"event", "grabbed"}, {"path", first}, {"ok", ok}});
        } else if (verb == QLatin1String("get")) {
            print({{"event", "property"},
                   {"property", first},
                   {"value", QJsonValue::fromVariant(window->property(first.toLatin1().constData()))}});
        } else if (verb == QLatin1String("results")) {
            results.doCheckInstallationResult();
            print({{"event", "results checked"}});
        } else if (verb == QLatin1String("answer")) {
            answers.push_back(line.mid(verb.size() + 1));
            print({{"event", "queued"}, {"answer", answers.back()}});
        } else if (verb == QLatin1String("invoke")) {
            print({{"event", "invoked"},
                   {"slot", first},
                   {"ok", QMetaObject::invokeMethod(gui.get(), first.toLatin1().constData())}});
        }
    });
    if (!commands.opened())
        return 7;
    if (relaunched)
        print({{"event", "relaunched"}, {"pid", static_cast<qint64>(::getpid())}});
    print({{"event", "ready"}});
    const int code = QApplication::exec();
    print({{"event", "exit"}, {"code", code}});
    application.setGui(nullptr, nullptr);
    gui.reset();
    return 0;
}
