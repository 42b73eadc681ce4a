// The shipped window (qrc:///main.qml, loaded as the start-up loads it) in
// each state a person meets it in, without a controller: the scene writes
// the root properties and calls the root functions as the controller does,
// with data of the kinds the controller hands over (a site list with real
// flags, the side menu, networks, applications, protocols, a protection
// log). The layout test checks every scene at the window's default and
// minimum size; the screenshot program keeps a picture of each.
//
// The caller makes the application object (and the English translator)
// first; the QML types are registered here.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QObject;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;

namespace windowscenes {

class SceneData;

class SceneWindow {
public:
    // fontsFolder: where the faces the start-up registers lie; the bundle's
    // by default.
    explicit SceneWindow(const QString& fontsFolder = QStringLiteral(OMTEST_APP_FONTS));
    ~SceneWindow();
    SceneWindow(const SceneWindow&) = delete;
    SceneWindow& operator=(const SceneWindow&) = delete;

    // Null when main.qml did not load (warnings() says why).
    QQuickWindow* window() const { return m_window; }
    // The QML engine's warnings so far, one a line.
    QString warnings() const { return m_warnings; }

    // Back to the base state: the main screen, VPN off, a chosen site, every
    // popup closed, the side menu shut, first-run hints seen.
    void reset();
    // Lets bindings, layouts and popups settle, and renders one frame.
    void settle();

    // What a scene does, as the controller or the user would.
    void setRoot(const char* property, const QVariant& value);
    void callRoot(const char* function, const QVariantList& arguments = {});
    void setStatus(const char* status); // "OFF", "CONNECTING", "CONNECTED"
    // The row of the scenes' site list the controller names as chosen.
    void chooseSite(int row);
    void openPage(int page);
    void setMenuOpen(bool open);
    // The item's clicked() signal, as a click on it raises it.
    bool click(const char* objectName);
    // The keyboard's focus on the named item, as Tab brings it there.
    bool focus(const char* objectName);
    // No control has the keyboard's focus: Tab goes to the first.
    void clearFocus();
    // Scrolls the named view to its end, as a user does.
    void scrollToEnd(const char* objectName);
    // Lets the window animate as it does for a user, and holds each pulse
    // (an item fading itself in and out) at its faintest, as a person may
    // see it at any moment: the picture shows what reads worst. reset()
    // lets them go and turns animations off again.
    void holdPulsesAtTheirFaintest();
    // The protection log's configuration and a document of blocked trackers.
    void setProtectionLog(bool on);
    void feedProtectionLog();

    // Every object of the window: items, the popups and their contents.
    std::vector<QObject*> everyObject() const;
    QObject* named(const QString& objectName) const;

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<SceneData> m_data;
    // Waits (bounded) until the labels the window's views draw themselves
    // hold still.
    void holdViewsStill();

    QQuickWindow* m_window = nullptr;
    QString m_warnings;
    std::vector<QPointer<QObject>> m_heldPulses;
};

struct Scene {
    const char* name;
    std::function<void(SceneWindow&)> apply;
    // How long a picture waits for the views' own animations (the tracker
    // graph lays its nodes out over a few seconds).
    int animationMs = 0;
};

// Every page and popup of the window, each in the states worth seeing.
const std::vector<Scene>& scenes();

} // namespace windowscenes
