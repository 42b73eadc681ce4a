/*
 * Shows one non-modal-to-the-caller file dialog at a time and reports the chosen file as a URL.
 * open() builds a fresh QFileDialog with the current title and filter name, puts a filtering proxy
 * over its file system model and forwards its fileSelected signal as accepted. The dialog deletes
 * itself on close, which clears m_dialog and lets the next open() build another.
 */
#include "gui/shell/ExecutableFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

namespace {

// Narrows the dialog's list to what isListed accepts.
class ExecutablesOnly : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files)
            return true;
        // Folders must pass, and not only for browsing: a rejected parent folder would hide
        // everything below it in the proxy.
        return ExecutableFileDialog::isListed(files->filePath(files->index(row, 0, parent)));
    }
};

} // namespace

ExecutableFileDialog::ExecutableFileDialog(QObject* parent) : QObject(parent) {}

ExecutableFileDialog::~ExecutableFileDialog()
{
    // The dialog has no parent to delete it; after a close the QPointer is null and the delete
    // does nothing.
    delete m_dialog.data();
}

void ExecutableFileDialog::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
}

void ExecutableFileDialog::setFilterName(const QString& name)
{
    if (name == m_filterName)
        return;
    m_filterName = name;
    emit filterNameChanged();
}

bool ExecutableFileDialog::isListed(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() || (info.isFile() && info.isExecutable());
}

void ExecutableFileDialog::open()
{
    if (m_dialog) {
        m_dialog->raise();
        return;
    }
    auto* dialog = new QFileDialog(nullptr, m_title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The platform's own dialog would not take the filter below.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The pattern matches every name, so this sets only the label; the proxy does the narrowing.
    if (!m_filterName.isEmpty())
        dialog->setNameFilter(m_filterName + QStringLiteral(" (*)"));
    dialog->setProxyModel(new ExecutablesOnly(dialog));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& file) { emit accepted(QUrl::fromLocalFile(file)); });
    m_dialog = dialog;
    dialog->open();
}
