// The list models the controller hands the window have the roles the window
// contract's delegates bind to, each at its number.
#include "gui/controller/tests/ControllerFixture.h"
#include "tests/gui/contract/WindowContract.h"

#include <QAbstractItemModel>

namespace controllertest {
namespace {

class ModelRoles : public ControllerFixture {};

TEST_F(ModelRoles, HandedModelsHaveTheContractsRolesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    m_gui->updateSiteList(true);
    auto handed = [&](const std::string& name) -> QAbstractItemModel* {
        if (name == "pSiteList")
            return qobject_cast<QAbstractItemModel*>(rootProperty("pSiteList").value<QObject*>());
        if (name == "setSupportedVpnProtocolsList")
            // Handed once the engine names its protocols; this test has no
            // engine, so the model is taken where the controller keeps it.
            return &m_gui->protocols();
        const auto calls = m_root->callsOf(QString::fromStdString(name));
        return calls.empty() || calls.back().arguments.isEmpty()
                   ? nullptr
                   : qobject_cast<QAbstractItemModel*>(calls.back().arguments.first().value<QObject*>());
    };
    for (const windowcontract::ModelRoles& row : windowcontract::modelRoles()) {
        SCOPED_TRACE(row.handedAs);
        QAbstractItemModel* model = handed(row.handedAs);
        ASSERT_NE(model, nullptr);
        const QHash<int, QByteArray> names = model->roleNames();
        std::vector<std::string> actual;
        for (int role = Qt::UserRole + 1; names.contains(role); ++role)
            actual.push_back(names.value(role).toStdString());
        EXPECT_EQ(actual, std::vector<std::string>(row.roles.begin(), row.roles.end()));
        EXPECT_EQ(names.size(), static_cast<int>(row.roles.size()) + (names.contains(Qt::DisplayRole) ? 1 : 0));
    }
}

} // namespace
} // namespace controllertest
