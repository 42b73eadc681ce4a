// ExecutableFileDialog: the file dialog in which the user picks a program,
// for QML (registered as "ExecutableFileDialog" in the "Pvpn" module).
//
// Programs here carry no name extension: the dialog lists folders (to move
// through) and the regular files the user may run, nothing else. It is Qt's
// own file dialog, whose list such a filter can narrow; a path typed into
// its name field is taken as typed. open() shows it without blocking;
// accepted(fileUrl) follows the user's choice, nothing follows a cancel.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QFileDialog;

class ExecutableFileDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString filterName READ filterName WRITE setFilterName NOTIFY filterNameChanged)
public:
    explicit ExecutableFileDialog(QObject* parent = nullptr);
    ~ExecutableFileDialog() override;

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString filterName() const { return m_filterName; }
    void setFilterName(const QString& name);

    Q_INVOKABLE void open();

    // Whether the dialog's list shows the file: a folder, or a regular file
    // its user may run.
    static bool isListed(const QString& path);

signals:
    void titleChanged();
    void filterNameChanged();
    void accepted(const QUrl& fileUrl);

private:
    QString m_title;
    QString m_filterName;
    QPointer<QFileDialog> m_dialog;
};
