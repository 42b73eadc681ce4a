// The contract between the controller and the QML main window's root
// object, as one table: every root property with its QML type, every root
// signal with its parameters (and the slot signature the controller
// connects), every root function the controller calls with its argument
// count. The controller's tests run against a window made from this table
// (RecordingRoot); the shipped window is checked against it too.
#pragma once

#include <QString>

#include <vector>

namespace windowcontract {

struct Property {
    const char* name;
    // QML property type: "string", "bool", "int", "real", "var".
    const char* type;
};

struct Signal {
    const char* name;
    // QML parameter list ("string siteId, bool automatic"); "" for none.
    const char* parameters;
    // The normalized C++ signature the controller connects to.
    const char* signature;
    // A signal every QQuickWindow has already (not declared in QML).
    bool windowOwn = false;
};

struct Function {
    const char* name;
    int arguments;
};

// A list model the controller hands the window (as a root property or a
// function's argument), and the role names its delegates bind to, in role
// order from Qt::UserRole + 1.
struct ModelRoles {
    const char* handedAs;
    std::vector<const char*> roles;
};

const std::vector<Property>& rootProperties();
const std::vector<Signal>& rootSignals();
const std::vector<Function>& rootFunctions();
const std::vector<ModelRoles>& modelRoles();

// QML text of a Window that declares the whole table. Each function records
// its call by emitting functionCalled(name, [arguments]); nothing else.
QString recordingRootQml();

} // namespace windowcontract
